// The part of CRecordHeap that keeps free chunks: the small bins (one list per size) and the tree
// bins (a bitwise trie per size range), with their maps. Called under the heap's lock, like the
// rest of CRecordHeap.
#include "CRecordHeap.h"
#include "HeapChunk.h"

using namespace heapchunk;

// ---------------------------------------------------------------------------------------------
// Bins

void CRecordHeap::InsertSmallChunk(SChunk* p, size_t s) noexcept
{
    const unsigned i = SmallIndex(s);
    SChunk* b = SmallBinAt(i);
    SChunk* f = b;
    if ((m_smallMap & IdxToBit(i)) == 0)
        m_smallMap |= IdxToBit(i);
    else if (OkAddress(b->fd))
        f = b->fd;
    else
        HeapFault();
    b->fd = p;
    f->bk = p;
    p->fd = f;
    p->bk = b;
}

void CRecordHeap::UnlinkSmallChunk(SChunk* p, size_t s) noexcept
{
    SChunk* f = p->fd;
    SChunk* b = p->bk;
    const unsigned i = SmallIndex(s);
    SChunk* bin = SmallBinAt(i);
    if (!(f == bin || (OkAddress(f) && f->bk == p)))
        HeapFault();
    if (b == f)
    {
        if (f != bin)
            HeapFault();
        m_smallMap &= ~IdxToBit(i);
        return;
    }
    if (!(b == bin || (OkAddress(b) && b->fd == p)))
        HeapFault();
    f->bk = b;
    b->fd = f;
}

void CRecordHeap::UnlinkFirstSmallChunk(SChunk* b, SChunk* p, unsigned i) noexcept
{
    SChunk* f = p->fd;
    if (b == f)
    {
        m_smallMap &= ~IdxToBit(i);
        return;
    }
    if (!(OkAddress(f) && f->bk == p))
        HeapFault();
    f->bk = b;
    b->fd = f;
}

void CRecordHeap::InsertLargeChunk(STreeChunk* x, size_t s) noexcept
{
    const unsigned i = TreeIndex(s);
    STreeChunk** h = &m_treeBins[i];
    x->index = i;
    x->child[0] = x->child[1] = nullptr;
    if ((m_treeMap & IdxToBit(i)) == 0)
    {
        m_treeMap |= IdxToBit(i);
        *h = x;
        x->parent = TreeBinSentinel(i);
        x->fd = x->bk = x;
        return;
    }
    STreeChunk* t = *h;
    size_t k = s << LeftShiftForTreeIndex(i);
    for (;;)
    {
        if (!OkAddress(t))
            HeapFault();
        if (ChunkSize(t) != s)
        {
            STreeChunk** c = &t->child[(k >> (kSizeTBits - 1)) & 1];
            k <<= 1;
            if (*c != nullptr)
                t = *c;
            else
            {
                *c = x;
                x->parent = t;
                x->fd = x->bk = x;
                return;
            }
        }
        else
        {
            // Same size: join the ring after the node; ring members have no parent.
            SChunk* f = t->fd;
            if (!OkAddress(f))
                HeapFault();
            t->fd = f->bk = x;
            x->fd = f;
            x->bk = t;
            x->parent = nullptr;
            return;
        }
    }
}

void CRecordHeap::UnlinkLargeChunk(STreeChunk* x) noexcept
{
    STreeChunk* xp = x->parent;
    STreeChunk* r;
    if (x->bk != x)
    {
        // Not alone in its ring: the ring neighbour takes its place.
        SChunk* f = x->fd;
        r = AsTree(x->bk);
        if (!(OkAddress(f) && f->bk == x && r->fd == x))
            HeapFault();
        f->bk = r;
        r->fd = f;
    }
    else
    {
        // Alone: replace it by the rightmost leaf of its subtree.
        STreeChunk** rp;
        if ((r = *(rp = &x->child[1])) != nullptr || (r = *(rp = &x->child[0])) != nullptr)
        {
            STreeChunk** cp;
            while (*(cp = &r->child[1]) != nullptr || *(cp = &r->child[0]) != nullptr)
                r = *(rp = cp);
            if (!OkAddress(rp))
                HeapFault();
            *rp = nullptr;
        }
    }
    if (xp == nullptr)
        return; // a ring member, not a node of the tree
    STreeChunk** h = &m_treeBins[x->index];
    if (x == *h)
    {
        if ((*h = r) == nullptr)
            m_treeMap &= ~IdxToBit(x->index);
    }
    else if (OkAddress(xp))
    {
        if (xp->child[0] == x)
            xp->child[0] = r;
        else
            xp->child[1] = r;
    }
    else
        HeapFault();
    if (r == nullptr)
        return;
    if (!OkAddress(r))
        HeapFault();
    r->parent = xp;
    STreeChunk* const children[2] = {x->child[0], x->child[1]};
    for (unsigned k = 0; k < 2; ++k)
    {
        STreeChunk* c = children[k];
        if (c == nullptr)
            continue;
        if (!OkAddress(c))
            HeapFault();
        r->child[k] = c;
        c->parent = r;
    }
}

void CRecordHeap::InsertChunk(SChunk* p, size_t s) noexcept
{
    if (IsSmall(s))
        InsertSmallChunk(p, s);
    else
        InsertLargeChunk(AsTree(p), s);
}

void CRecordHeap::UnlinkChunk(SChunk* p, size_t s) noexcept
{
    if (IsSmall(s))
        UnlinkSmallChunk(p, s);
    else
        UnlinkLargeChunk(AsTree(p));
}

void CRecordHeap::ReplaceDv(SChunk* p, size_t s) noexcept
{
    if (m_dvSize != 0)
        InsertChunk(m_dv, m_dvSize);
    m_dvSize = s;
    m_dv = p;
}

void CRecordHeap::JoinTop(SChunk* p, size_t psize) noexcept
{
    m_topSize += psize;
    m_top = p;
    p->head = m_topSize | kPinuse;
}

void CRecordHeap::JoinDv(SChunk* p, size_t psize) noexcept
{
    m_dvSize += psize;
    m_dv = p;
    SetSizeAndPinuseOfFreeChunk(p, m_dvSize);
}

void CRecordHeap::BestFitAlongLeft(STreeChunk* t, size_t nb, STreeChunk*& v, size_t& rsize) noexcept
{
    // The smallest chunk of a subtree lies on the path of leftmost children.
    for (; t != nullptr; t = LeftmostChild(t))
    {
        const size_t trem = ChunkSize(t) - nb;
        if (trem < rsize)
        {
            rsize = trem;
            v = t;
        }
    }
}

void* CRecordHeap::TakeTreeChunk(STreeChunk* v, size_t nb, size_t rsize,
                                 bool remainderIsVictim) noexcept
{
    if (!OkAddress(v))
        HeapFault();
    SChunk* r = PlusOffset(v, nb);
    if (!(v < r))
        HeapFault();
    UnlinkLargeChunk(v);
    if (SplitChunk(v, nb, rsize) != nullptr)
    {
        if (remainderIsVictim)
            ReplaceDv(r, rsize);
        else
            InsertChunk(r, rsize);
    }
    return ChunkToMem(v);
}

void* CRecordHeap::TreeAllocSmall(size_t nb) noexcept
{
    // The smallest chunk of the first nonempty tree bin; its remainder becomes the victim.
    STreeChunk* v = nullptr;
    size_t rsize = 0 - nb;
    BestFitAlongLeft(m_treeBins[BitToIndex(LeastBit(m_treeMap))], nb, v, rsize);
    return TakeTreeChunk(v, nb, rsize, true);
}

void* CRecordHeap::TreeAllocLarge(size_t nb) noexcept
{
    STreeChunk* v = nullptr;
    size_t rsize = 0 - nb;
    STreeChunk* t;
    const unsigned idx = TreeIndex(nb);
    if ((t = m_treeBins[idx]) != nullptr)
    {
        // Walk down the trie along nb's bits, remembering the best fit and the last subtree
        // to the right, whose smallest chunk is the best fit if nothing fits on the path.
        size_t sizeBits = nb << LeftShiftForTreeIndex(idx);
        STreeChunk* rst = nullptr;
        for (;;)
        {
            const size_t trem = ChunkSize(t) - nb;
            if (trem < rsize)
            {
                v = t;
                if ((rsize = trem) == 0)
                    break;
            }
            STreeChunk* rt = t->child[1];
            t = t->child[(sizeBits >> (kSizeTBits - 1)) & 1];
            if (rt != nullptr && rt != t)
                rst = rt;
            if (t == nullptr)
            {
                t = rst;
                break;
            }
            sizeBits <<= 1;
        }
    }
    if (t == nullptr && v == nullptr)
    {
        const unsigned leftBits = LeftBits(IdxToBit(idx)) & m_treeMap;
        if (leftBits != 0)
            t = m_treeBins[BitToIndex(LeastBit(leftBits))];
    }
    BestFitAlongLeft(t, nb, v, rsize);
    // Leave it to the designated victim when that fits better.
    if (v == nullptr || rsize >= m_dvSize - nb)
        return nullptr;
    return TakeTreeChunk(v, nb, rsize, false);
}
