// CHostFileLease: one user's hold on a file of CHostFileTable, given back
// (flushed, and closed by the last user) when the lease ends; move-only.
// Server thread only, as the table.
#pragma once
#include "CHostLogFile.h"

class CHostFileTable;

class CHostFileLease
{
public:
    CHostFileLease() : m_table(nullptr), m_file(nullptr) {}
    CHostFileLease(CHostFileTable* table, CHostLogFile* file) : m_table(table), m_file(file) {}
    ~CHostFileLease() { Reset(); }
    CHostFileLease(const CHostFileLease&) = delete;
    CHostFileLease& operator=(const CHostFileLease&) = delete;
    CHostFileLease(CHostFileLease&& other) noexcept : m_table(other.m_table), m_file(other.m_file)
    {
        other.m_table = nullptr;
        other.m_file = nullptr;
    }
    CHostFileLease& operator=(CHostFileLease&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            m_table = other.m_table;
            m_file = other.m_file;
            other.m_table = nullptr;
            other.m_file = nullptr;
        }
        return *this;
    }

    explicit operator bool() const { return m_file != nullptr; }
    CHostLogFile* operator->() const { return m_file; }
    CHostLogFile* Get() const { return m_file; }

    // Gives the file back now.
    void Reset();

private:
    CHostFileTable* m_table;
    CHostLogFile* m_file;
};
