#include "CSinkSet.h"
#include "RecordPtr.h"
#include <gtest/gtest.h>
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
