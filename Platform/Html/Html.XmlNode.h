#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <vector>

namespace Html {

// A node of the XML row sets that the panels' list views load: a tag, attributes in the order
// they were set and child nodes, which the node owns.
class THtXMLNode {
public:
    explicit THtXMLNode(QString ATag) : FTag(std::move(ATag)) {}
    THtXMLNode(const THtXMLNode &) = delete;
    THtXMLNode &operator=(const THtXMLNode &) = delete;

    const QString &Tag() const { return FTag; }

    // Setting an attribute that exists replaces its value in place.
    void SetAttribute(const QString &AName, const QString &AValue);
    bool HasAttribute(const QString &AName) const;
    // Empty when missing.
    QString Attribute(const QString &AName) const;
    const QList<QPair<QString, QString>> &Attributes() const { return FAttributes; }

    // The new child, owned by this node.
    THtXMLNode *AddChild(const QString &ATag);
    int ChildCount() const { return int(FChildren.size()); }
    THtXMLNode *Child(int AIndex) const { return FChildren.at(std::size_t(AIndex)).get(); }

private:
    QString FTag;
    QList<QPair<QString, QString>> FAttributes;
    std::vector<std::unique_ptr<THtXMLNode>> FChildren;
};

} // namespace Html
