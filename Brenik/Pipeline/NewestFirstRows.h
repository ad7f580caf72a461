// TNewestFirstRows: the rows of a quick strike or symbol-only window, newest
// first, with a constant-time insert at the front and a constant-time copy.
//
// Why: a window inserts one row per alert into a list of up to 1,000 rows and
// hands the whole list to its grid every time. With a plain list the grid's
// copy made the window's next insert copy every row. Here the rows live in a
// ring of slots that copies of the list share; a copy only records which
// stretch of the ring it shows.
//
// Rules:
//   - Row 0 is the newest. PushFront(Row, MaxRows) makes Row row 0 and drops
//     the oldest rows beyond MaxRows (no cap when MaxRows < 1).
//   - A list behaves as a value: whatever is done to one list never changes
//     what a copy of it shows. Lists that share a ring record which stretch of
//     it each one shows (newest sequence number and count), and a PushFront
//     writes into the shared ring only when no other list shows the slot it
//     overwrites and this list's row 0 is the ring's newest row;
//     otherwise this list first moves its rows into a ring of its own (a copy
//     of at most MaxRows rows, which the window's rhythm - insert, hand over,
//     insert - never needs).
//   - The ring holds twice the cap, so a copy handed over after every insert
//     stays valid while the owner goes on inserting.
//   - EmplaceFront writes the new row into the slot of a row that no list
//     shows any more, reusing that row's storage: after the ring has filled
//     once, a window's rhythm allocates nothing per row.
//   - append (at the oldest end), prepend and clear keep the QList meaning,
//     for callers that build a list by hand.
//
// Not thread-safe: the sharing is counted without atomics (GUI thread only).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <compare>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

// Target = Source, in Target's own storage when it has it to itself and it is
// large enough (no allocation); otherwise in new storage of at least
// ReusableBytes.
constexpr qsizetype ReusableBytes = 32;
inline void AssignReusing(QByteArray& Target, QByteArrayView Source)
{
    if (Target.isDetached() && Target.capacity() >= Source.size()
        && (Source.empty() || Source.data() < Target.constData() || Source.data() >= Target.constData() + Target.size())) {
        Target.resize(Source.size());
        if (!Source.empty())
            std::memcpy(Target.data(), Source.data(), std::size_t(Source.size()));
        return;
    }
    if (Source.empty()) {
        Target = QByteArray();
        return;
    }
    // Room for the longer texts of the rows that will reuse this storage.
    QByteArray fresh;
    fresh.reserve(std::max<qsizetype>(Source.size(), ReusableBytes));
    fresh.append(Source.data(), Source.size());
    Target = std::move(fresh);
}

template <typename T>
class TNewestFirstRows {
public:
    TNewestFirstRows() = default;
    TNewestFirstRows(std::initializer_list<T> Rows)
    {
        Reserve(qsizetype(Rows.size()));
        for (const T& row : Rows)
            append(row);
    }
    TNewestFirstRows(const TNewestFirstRows& Other) { ShareFrom(Other); }
    TNewestFirstRows(TNewestFirstRows&& Other) noexcept { TakeFrom(Other); }
    TNewestFirstRows& operator=(const TNewestFirstRows& Other)
    {
        if (this != &Other) {
            Release();
            ShareFrom(Other);
        }
        return *this;
    }
    TNewestFirstRows& operator=(TNewestFirstRows&& Other) noexcept
    {
        if (this != &Other) {
            Release();
            TakeFrom(Other);
        }
        return *this;
    }
    ~TNewestFirstRows() { Release(); }

    qsizetype size() const { return FCount; }
    qsizetype count() const { return FCount; }
    bool isEmpty() const { return FCount == 0; }
    bool empty() const { return FCount == 0; }

    // Row Index, 0 the newest; Index must be below size().
    const T& operator[](qsizetype Index) const
    {
        Q_ASSERT(Index >= 0 && Index < FCount);
        return FBlock->Slots[SlotOf(FNewest - Index)];
    }
    const T& at(qsizetype Index) const { return (*this)[Index]; }
    const T& front() const { return (*this)[0]; }
    const T& first() const { return (*this)[0]; }
    const T& back() const { return (*this)[FCount - 1]; }
    const T& last() const { return (*this)[FCount - 1]; }

    // A random-access iterator (std::random_access_iterator): an index into
    // the list it was taken from, which must outlive it and stay unchanged
    // while it is used. QList's range constructor measures with it.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = qsizetype;
        using pointer = const T*;
        using reference = const T&;
        const_iterator() = default;
        const_iterator(const TNewestFirstRows* Rows, qsizetype Index) : FRows(Rows), FIndex(Index) {}
        reference operator*() const { return (*FRows)[FIndex]; }
        pointer operator->() const { return &(*FRows)[FIndex]; }
        reference operator[](difference_type N) const { return (*FRows)[FIndex + N]; }
        const_iterator& operator++() { ++FIndex; return *this; }
        const_iterator operator++(int) { const_iterator old = *this; ++FIndex; return old; }
        const_iterator& operator--() { --FIndex; return *this; }
        const_iterator operator--(int) { const_iterator old = *this; --FIndex; return old; }
        const_iterator& operator+=(difference_type N) { FIndex += N; return *this; }
        const_iterator& operator-=(difference_type N) { FIndex -= N; return *this; }
        const_iterator operator+(difference_type N) const { return const_iterator(FRows, FIndex + N); }
        friend const_iterator operator+(difference_type N, const const_iterator& It) { return It + N; }
        const_iterator operator-(difference_type N) const { return const_iterator(FRows, FIndex - N); }
        difference_type operator-(const const_iterator& Other) const { return FIndex - Other.FIndex; }
        bool operator==(const const_iterator& Other) const { return FIndex == Other.FIndex; }
        std::strong_ordering operator<=>(const const_iterator& Other) const { return FIndex <=> Other.FIndex; }

    private:
        const TNewestFirstRows* FRows = nullptr;
        qsizetype FIndex = 0;
    };
    using iterator = const_iterator;
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, FCount); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // Row becomes row 0; with MaxRows >= 1 the list then keeps at most
    // MaxRows rows, dropping the oldest.
    void PushFront(const T& Row, qsizetype MaxRows)
    {
        EmplaceFront([&Row](T& Slot) { Slot = Row; }, MaxRows);
    }
    // The same, with the new row 0 written by Fill(T& Slot) in place: Slot
    // holds a row that no list shows any more (or a default one), whose
    // storage Fill may reuse (AssignReusing below), so that a steady stream
    // of rows allocates nothing. Fill must set every member.
    template <typename TFill>
    void EmplaceFront(TFill&& Fill, qsizetype MaxRows)
    {
        const qsizetype kept = MaxRows > 0 ? std::min(FCount, MaxRows - 1) : FCount;
        const qsizetype needed = std::max<qsizetype>(2 * (MaxRows > 0 ? MaxRows : kept + 1), 2);
        if (!CanWriteFront(needed))
            MoveToOwnRing(kept, MaxRows > 0 ? needed : std::max<qsizetype>(needed, 2 * Capacity()));
        TBlock& block = *FBlock;
        const qint64 newest = block.Pushed + 1;
        Fill(block.Slots[SlotOf(newest)]);
        block.Pushed = newest;
        Record(newest, kept + 1);
    }
    void prepend(const T& Row) { PushFront(Row, -1); }

    // Row becomes the oldest row.
    void append(const T& Row)
    {
        if (!FBlock || FBlock->Holders.size() > 1 || FCount + 1 > Capacity())
            MoveToOwnRing(FCount, std::max<qsizetype>(2 * (FCount + 1), 2));
        FBlock->Slots[SlotOf(FNewest - FCount)] = Row;
        Record(FNewest, FCount + 1);
    }
    TNewestFirstRows& operator<<(const T& Row)
    {
        append(Row);
        return *this;
    }

    void clear() { Release(); }

    QList<T> ToList() const { return QList<T>(begin(), end()); }

    friend bool operator==(const TNewestFirstRows& A, const TNewestFirstRows& B)
    {
        return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin());
    }

    // For tests: whether the two lists read the same ring.
    bool SharesRingWith(const TNewestFirstRows& Other) const { return FBlock && FBlock == Other.FBlock; }

private:
    struct THolder {
        qint64 Newest;
        qsizetype Count;
    };
    struct TBlock {
        std::vector<T> Slots;         // the slot of sequence number s is s mod Slots.size()
        qint64 Pushed = 0;            // sequence number of the newest row written
        std::vector<THolder> Holders; // one per list reading this ring
    };

    qsizetype Capacity() const { return FBlock ? qsizetype(FBlock->Slots.size()) : 0; }
    qsizetype SlotOf(qint64 Sequence) const
    {
        const qint64 n = qint64(FBlock->Slots.size());
        const qint64 slot = Sequence % n;
        return qsizetype(slot < 0 ? slot + n : slot);
    }

    // Whether writing the next newest row leaves every other list's rows
    // alone (and the ring is big enough).
    bool CanWriteFront(qsizetype Needed) const
    {
        if (!FBlock || Capacity() < Needed || FNewest != FBlock->Pushed)
            return false;
        const qint64 overwritten = FBlock->Pushed + 1 - qint64(Capacity());
        bool self = false;
        for (const THolder& h : FBlock->Holders) {
            if (!self && h.Newest == FNewest && h.Count == FCount) {
                self = true;
                continue;
            }
            if (h.Count > 0 && h.Newest - h.Count + 1 <= overwritten)
                return false;
        }
        return true;
    }

    // Copies the newest Keep rows into a ring of Slots slots of its own.
    void MoveToOwnRing(qsizetype Keep, qsizetype Slots)
    {
        auto* block = new TBlock;
        block->Slots.resize(std::size_t(std::max<qsizetype>(Slots, 2)));
        const qint64 newest = qint64(Keep); // leaves room for appends below 0 too
        for (qsizetype i = 0; i < Keep; ++i) {
            const qint64 n = qint64(block->Slots.size());
            block->Slots[std::size_t(((newest - i) % n + n) % n)] = (*this)[i];
        }
        block->Pushed = newest;
        Release();
        FBlock = block;
        FNewest = newest;
        FCount = Keep;
        FBlock->Holders.push_back({FNewest, FCount});
    }

    void Record(qint64 Newest, qsizetype Count)
    {
        for (THolder& h : FBlock->Holders) {
            if (h.Newest == FNewest && h.Count == FCount) {
                h = {Newest, Count};
                break;
            }
        }
        FNewest = Newest;
        FCount = Count;
    }

    void Reserve(qsizetype Rows)
    {
        if (Rows > 0)
            MoveToOwnRing(0, 2 * Rows);
    }

    void ShareFrom(const TNewestFirstRows& Other)
    {
        FBlock = Other.FBlock;
        FNewest = Other.FNewest;
        FCount = Other.FCount;
        if (FBlock)
            FBlock->Holders.push_back({FNewest, FCount});
    }
    void TakeFrom(TNewestFirstRows& Other)
    {
        FBlock = std::exchange(Other.FBlock, nullptr);
        FNewest = std::exchange(Other.FNewest, 0);
        FCount = std::exchange(Other.FCount, 0);
    }
    void Release()
    {
        if (FBlock) {
            auto& holders = FBlock->Holders;
            for (auto it = holders.begin(); it != holders.end(); ++it) {
                if (it->Newest == FNewest && it->Count == FCount) {
                    holders.erase(it);
                    break;
                }
            }
            if (holders.empty())
                delete FBlock;
        }
        FBlock = nullptr;
        FNewest = 0;
        FCount = 0;
    }

    TBlock* FBlock = nullptr;
    qint64 FNewest = 0;   // sequence number of row 0
    qsizetype FCount = 0;
};
