/*
 * Implements attribute access and child creation for an XML node by plain linear search, which
 * keeps attributes in insertion order.
 */
#include "Platform/Html/Html.XmlNode.h"

namespace Html {

void THtXMLNode::SetAttribute(const QString &AName, const QString &AValue)
{
    for (QPair<QString, QString> &attribute : FAttributes)
        if (attribute.first == AName) {
            attribute.second = AValue;
            return;
        }
    FAttributes.append({AName, AValue});
}

bool THtXMLNode::HasAttribute(const QString &AName) const
{
    for (const QPair<QString, QString> &attribute : FAttributes)
        if (attribute.first == AName)
            return true;
    // Tells a missing attribute from an empty one, which Attribute cannot.
    return false;
}

QString THtXMLNode::Attribute(const QString &AName) const
{
    for (const QPair<QString, QString> &attribute : FAttributes)
        if (attribute.first == AName)
            return attribute.second;
    return QString();
}

THtXMLNode *THtXMLNode::AddChild(const QString &ATag)
{
    FChildren.push_back(std::make_unique<THtXMLNode>(ATag));
    // The pointer stays valid when more children are added, because the vector moves the owning
    // pointers and not the nodes.
    return FChildren.back().get();
}

} // namespace Html
