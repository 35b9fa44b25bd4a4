#include "CSinkSet.h"
#include "CFileSink.h"
#include "CTestDir.h"
#include "RecordPtr.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

namespace
{
// A sink added the way a new one would be: it notes what it was given, and
// whether it asked for the text (wantsText) and which buffer it got.
class NotingSink : public ILogSink
{
public:
    explicit NotingSink(bool wantsText, DWORD due = INFINITE) : m_wantsText(wantsText), m_due(due)
    {
    }
    void Deliver(const LogRecord& record, CRecordText& text) override
    {
        payloads.push_back(record.payload);
        buffers.push_back(m_wantsText ? text.Text() : nullptr);
        texts.push_back(buffers.back() ? std::string(buffers.back()->text) : std::string());
    }
    void BatchDelivered() override { events.push_back("batch"); }
    DWORD WriteOutDue() override { return m_due; }
    void WriteOut() override { events.push_back("writeout"); }

    std::vector<std::string> payloads, texts, events;
    std::vector<const FormatBuffer*> buffers;

private:
    bool m_wantsText;
    DWORD m_due;
};

LogRecord* Text(CLogFormat& format, const char* text)
{
    SYSTEMTIME t = {2027, 1, 5, 1, 12, 0, 0, 0};
    return format.BuildTextRecord(text, 3, &t, 0, nullptr);
}
} // namespace

// Proves: the set hands every record to each sink in the order they were
// added, renders a record once for all the sinks that want its text (they
// see the same buffer) and gives the buffer back after the delivery.
TEST(CSinkSet, EachSinkGetsEachRecordInOrderRenderedOnce)
{
    CLogFormat format;
    format.Prepare("SINK", 0, 0, 16);
    CSinkSet set(format);
    NotingSink raw(false), first(true), second(true);
    ASSERT_TRUE(set.Add(&raw));
    ASSERT_TRUE(set.Add(&first));
    ASSERT_TRUE(set.Add(&second));
    for (const char* text : {"one", "two"})
    {
        RecordPtr r(Text(format, text));
        set.Deliver(r.get());
    }
    ASSERT_EQ(2u, first.payloads.size());
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), raw.payloads);
    EXPECT_EQ(raw.payloads, second.payloads);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_NE(nullptr, first.buffers[i]);
        EXPECT_EQ(first.buffers[i], second.buffers[i]) << "rendered twice";
        EXPECT_EQ(first.texts[i], second.texts[i]);
        EXPECT_NE(std::string::npos, first.texts[i].find(raw.payloads[i] + "\r\n"));
    }
    EXPECT_EQ(1, format.SharedBuffer()->refCount) << "the text was not given back";
}

// Proves: the set's write-out time is the soonest of its sinks', and a
// write-out has every sink write out, then lets go of the batch (so that a
// sink's tag never outlives the record it names).
TEST(CSinkSet, WritesOutWhenTheSoonestSinkWantsAndThenEndsTheBatch)
{
    CLogFormat format;
    CSinkSet set(format);
    NotingSink a(false, 300), b(false, 40), c(false);
    EXPECT_EQ(DWORD(INFINITE), set.WriteOutDue());
    ASSERT_TRUE(set.Add(&a) && set.Add(&b) && set.Add(&c));
    EXPECT_EQ(40u, set.WriteOutDue());
    set.WriteOut();
    for (NotingSink* s : {&a, &b, &c})
        EXPECT_EQ((std::vector<std::string>{"writeout", "batch"}), s->events);
    for (int i = set.Count(); i < CSinkSet::kMostSinks; ++i)
        EXPECT_TRUE(set.Add(&c));
    EXPECT_FALSE(set.Add(&c)) << "more sinks than the set holds";
}

namespace
{
// One logger's file as the worker writes it: the log file, its sink and a
// set of sinks in front, with a noting sink that wants the text behind the
// file when shared.
struct FileSetup
{
    CLogFile file;
    CFileSink sink;
    NotingSink reader;
    CSinkSet set;

    FileSetup(CLogFormat& format, const std::wstring& path, DWORD cacheBytes, bool shared)
        : sink(file, format), reader(true), set(format)
    {
        ok = file.Open(path.c_str(), CREATE_ALWAYS, 0xFFFFFFFFu, cacheBytes) == 1 &&
             sink.Start(true, 60000, 0) && set.Add(&sink) && (!shared || set.Add(&reader));
    }
    ~FileSetup() { sink.Stop(); }
    bool ok = false;
};
} // namespace

// Proves: a record only the file wants is rendered straight into the file's
// cache, byte for byte as the text rendered for several sinks (a data
// record's dump and JSON lines take the rendered text as before), counted as
// taken in the step that caches it and let go of at the batch's end; loads
// of more than one WriteFile call's worth reach the file whole.
TEST(CSinkSet, ATextOnlyTheFileWantsGoesStraightIntoItsCacheAsRendered)
{
    CTestDir dir;
    ASSERT_TRUE(dir.Valid());
    const std::string big(3000, 'b');
    const unsigned char data[40] = {1, 2, 3, 0x41, 0x42, 0xFF};
    for (bool json : {false, true})
    {
        CLogFormat format;
        format.Prepare("SINK", 0xF, 0, 16);
        format.SetLineForm(json, false);
        const std::wstring alone = dir / (json ? L"alone.json" : L"alone.log");
        const std::wstring shared = dir / (json ? L"shared.json" : L"shared.log");
        {
            // 600 KiB: a load goes out in several calls, and a record now and
            // then meets a cache too full for it.
            FileSetup a(format, alone, 600 * 1024, false), b(format, shared, 600 * 1024, true);
            ASSERT_TRUE(a.ok && b.ok);
            SYSTEMTIME t = {2027, 1, 5, 1, 12, 0, 0, 0};
            size_t lines = 0;
            for (unsigned i = 0; i < 12000; ++i)
            {
                t.wMilliseconds = WORD(i % 1000);
                const std::string text = "line " + std::to_string(i) + (i % 97 == 0 ? big : "");
                RecordPtr r(i % 50 == 7 ? format.BuildDataRecord(4, data, sizeof data, 1, nullptr,
                                                                 &t, nullptr)
                                        : format.BuildTextRecord(text.c_str(), 3, &t, i % 4,
                                                                 i % 3 ? nullptr : "MOD"));
                ASSERT_TRUE(r);
                a.set.Deliver(r.get());
                b.set.Deliver(r.get());
                EXPECT_TRUE(a.file.HasTaken(r.get())) << i;
                a.set.BatchDelivered();
                b.set.BatchDelivered();
                EXPECT_FALSE(a.file.HasTaken(r.get())) << i;
                lines += i % 50 == 7 && !json ? 4 : 1;
            }
            a.file.Close();
            b.file.Close();
            const std::string got = CTestDir::ReadAll(alone);
            ASSERT_EQ(CTestDir::ReadAll(shared), got) << (json ? "json" : "columns");
            EXPECT_EQ(lines, size_t(std::count(got.begin(), got.end(), '\n')));
            EXPECT_EQ('\n', got.back());
        }
        EXPECT_EQ(1, format.SharedBuffer()->refCount);
    }
}
