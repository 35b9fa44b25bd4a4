#include "CStopPoint.h"
#include "CWriteJournal.h"
#include <gtest/gtest.h>
#include <string>

namespace
{
// A writer's steps on a journal, the file being a string: a cache load going
// out, a record written through, and a cut line taken back out of a file
// before it is left.
enum class Job
{
    kLoad,
    kRecord,
    kTrim,
};

struct Writer
{
    CWriteJournal* journal;
    std::string* file;
    const std::string* cache; // the load, or the record
    const void* tag;
    Job job;
    static DWORD WINAPI Run(void* p)
    {
        Writer* w = static_cast<Writer*>(p);
        CWriteJournal& j = *w->journal;
        const DWORD length = DWORD(w->cache->size());
        switch (w->job)
        {
        case Job::kLoad:
            j.Begin(CWriteJournal::kLoad, length - j.Sent(), nullptr, 0);
            j.StartsAt(w->file->size());
            w->file->append(w->cache->substr(j.Sent()));
            j.End(CWriteJournal::kLoad, true, length - j.Sent(), nullptr);
            j.LoadOut();
            break;
        case Job::kRecord:
            j.Begin(CWriteJournal::kRecord, length, w->tag, 0);
            j.StartsAt(w->file->size());
            w->file->append(*w->cache);
            j.End(CWriteJournal::kRecord, true, length, w->tag);
            break;
        case Job::kTrim:
        {
            // The load got out up to the middle of its second line.
            DWORD keep = j.Sent();
            while (keep && (*w->cache)[keep - 1] != '\n')
                --keep;
            const uint64_t end = w->file->size() - (j.Sent() - keep);
            j.BeginTrim(end, keep, 0);
            w->file->resize(size_t(end));
            j.Trimmed();
            break;
        }
        }
        return 0;
    }
};

struct JournalCase
{
    const char* name;
    Job job;
    int point;
};

class JournalWriterEnded : public ::testing::TestWithParam<JournalCase>
{
};
} // namespace

// Proves: a writer ended at any stop point of a load, a record or a take-back
// leaves a journal that Resume and Settle (given what the file shows) bring to
// the truth: the file and the cache's unsent part together hold the text
// exactly once, and a record wholly in the file counts as taken.
TEST_P(JournalWriterEnded, SettlesToTextOnce)
{
    const JournalCase& c = GetParam();
    CWriteJournal journal;
    const std::string load = "aa\nbb\ncc\n";
    std::string file = "old\n";
    int tag = 0;
    if (c.job == Job::kRecord)
    {
        journal.SetFill(0, nullptr);
    }
    else
    {
        journal.SetFill(DWORD(load.size()), nullptr);
    }
    if (c.job == Job::kTrim)
    {
        // An earlier write of the load stopped after "aa\nb".
        journal.Begin(CWriteJournal::kLoad, DWORD(load.size()), nullptr, 0);
        journal.StartsAt(file.size());
        file += load.substr(0, 4);
        journal.End(CWriteJournal::kLoad, false, 4, nullptr);
    }
    Writer w{&journal, &file, &load, &tag, c.job};
    CStopPoint stop(c.point, &CWriteJournal::SetStopHook);
    ASSERT_TRUE(stop.RunAndEnd(&Writer::Run, &w)) << "the stop point was not reached";

    const CWriteJournal::Cut cut = journal.Resume();
    if (cut.trimming && file.size() > cut.trimEnd)
        file.resize(size_t(cut.trimEnd));
    if (cut.trimming)
        journal.Trimmed();
    DWORD got = 0;
    if (cut.kind != CWriteJournal::kNothing && cut.start != UINT64_MAX)
        got = DWORD(std::min<uint64_t>(file.size() - cut.start, cut.length));
    file.resize(file.size() - journal.Settle(cut, got));

    const std::string unsent = c.job == Job::kRecord
                                   ? std::string()
                                   : load.substr(journal.Sent(), journal.Fill() - journal.Sent());
    EXPECT_EQ("old\n" + load, file + unsent);
    EXPECT_EQ(c.job == Job::kRecord, journal.Tag() == &tag);
    if (c.job == Job::kLoad)
    {
        EXPECT_EQ(0u, journal.Fill()) << "a load wholly out empties the cache";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, JournalWriterEnded,
    ::testing::Values(JournalCase{"LoadWritten", Job::kLoad, CWriteJournal::kStopAfterWrite},
                      JournalCase{"LoadCounted", Job::kLoad, CWriteJournal::kStopAfterCount},
                      JournalCase{"LoadDone", Job::kLoad, CWriteJournal::kStopAfterDone},
                      JournalCase{"LoadOut", Job::kLoad, CWriteJournal::kStopAfterLoadOut},
                      JournalCase{"LoadFillReset", Job::kLoad, CWriteJournal::kStopAfterFillReset},
                      JournalCase{"RecordWritten", Job::kRecord, CWriteJournal::kStopAfterWrite},
                      JournalCase{"RecordCounted", Job::kRecord, CWriteJournal::kStopAfterCount},
                      JournalCase{"RecordDone", Job::kRecord, CWriteJournal::kStopAfterDone},
                      JournalCase{"Trimmed", Job::kTrim, CWriteJournal::kStopAfterTrim}),
    [](const ::testing::TestParamInfo<JournalCase>& i) { return std::string(i.param.name); });
