#pragma once

#include <QtGlobal>

#include <initializer_list>
#include <type_traits>

// A set of the members of an enumeration whose ordinals run from 0, as option sets are declared:
// the members keep their ordinals (which formats and flags depend on) and the set holds one bit
// per ordinal.
template <class E>
    requires std::is_enum_v<E>
class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> AMembers)
    {
        for (const E member : AMembers)
            FBits |= Bit(member);
    }

    constexpr bool Contains(E AMember) const { return (FBits & Bit(AMember)) != 0; }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr TEnumSet &Include(E AMember)
    {
        FBits |= Bit(AMember);
        return *this;
    }
    constexpr TEnumSet &Exclude(E AMember)
    {
        FBits &= ~Bit(AMember);
        return *this;
    }

    friend constexpr TEnumSet operator+(TEnumSet A, TEnumSet B) { return FromBits(A.FBits | B.FBits); }
    friend constexpr TEnumSet operator+(TEnumSet A, E B) { return A.Include(B); }
    friend constexpr TEnumSet operator-(TEnumSet A, E B) { return A.Exclude(B); }
    friend constexpr bool operator==(TEnumSet A, TEnumSet B) = default;

private:
    static constexpr quint32 Bit(E AMember)
    {
        Q_ASSERT(quint32(AMember) < 32);
        return quint32(1) << quint32(AMember);
    }
    static constexpr TEnumSet FromBits(quint32 ABits)
    {
        TEnumSet result;
        result.FBits = ABits;
        return result;
    }

    quint32 FBits = 0;
};
