#include "CCallbackSink.h"

void CCallbackSink::Deliver(const LogRecord& record, CRecordText& text)
{
    if (!m_set.load(std::memory_order_acquire))
        return;
    TavroCallbackInfo cb;
    {
        CLocks hold(m_lock);
        cb = m_info;
    }
    if (!cb.callback)
        return;
    const FormatBuffer* b = text.Text();
    if (!b)
        return;
    char time[64];
    CLogFormat::FormatTimeString(record, text.Format().PreciseTime(), text.Precise(), time);
    TavroCallbackData d;
    d.module = record.module;
    d.time = time;
    d.level = record.level;
    d.kind = record.kind;
    d.direction = record.direction;
    d.message = text.Message();
    d.text = b->text;
    cb.callback(&d, cb.user1, cb.user2);
}
