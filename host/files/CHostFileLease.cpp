/*
 * Hands a leased file back to its table once; an empty lease does nothing.
 */
#include "CHostFileLease.h"
#include "CHostFileTable.h"

void CHostFileLease::Reset()
{
    if (m_table && m_file)
        m_table->Release(m_file);
    m_table = nullptr;
    m_file = nullptr;
}
