// CRecordText: one record's text as the logger's formatter renders it, made
// when the first sink asks and shared by the record's other sinks; its buffer
// goes back when the delivery ends. On the rendering thread only (the worker,
// or the exit path once the worker is gone).
#pragma once
#include "CLogFormat.h"

class CRecordText
{
public:
    // Nothing is rendered yet; format and record outlive the object. With
    // oneReader, the record's sinks (as last counted) have one that wants
    // the text: the file may render it straight into its cache.
    CRecordText(CLogFormat& format, const LogRecord& record, bool oneReader = false)
        : m_format(format), m_record(record), m_buffer(nullptr), m_message(nullptr),
          m_precise(0.0), m_rendered(false), m_oneReader(oneReader)
    {
    }
    // Releases the buffer, if one was made.
    ~CRecordText()
    {
        if (m_buffer)
            m_buffer->release(m_buffer);
    }
    CRecordText(const CRecordText&) = delete;
    CRecordText& operator=(const CRecordText&) = delete;

    // The rendered text (rendered at the first call), or null when it can't
    // be rendered (no buffer could be had): every sink that needs the text
    // loses the record then.
    const FormatBuffer* Text()
    {
        if (!m_rendered)
        {
            m_rendered = true;
            m_buffer = m_format.FormatRecord(&m_record, &m_precise, &m_message);
        }
        return m_buffer;
    }
    // After Text: where the message proper begins in it, and the precise
    // value measured for it (0.0 with the switch off).
    const char* Message() const { return m_message; }
    double Precise() const { return m_precise; }
    // The formatter that renders the text (its settings: the precise switch).
    const CLogFormat& Format() const { return m_format; }
    // True when no other sink is counted on to ask for the text and none
    // has yet: the one that wants it may render it where it keeps it. A sink
    // that asks after all (one turned on meanwhile) gets it rendered by Text.
    bool OneReader() const { return m_oneReader && !m_rendered; }

private:
    CLogFormat& m_format;
    const LogRecord& m_record;
    FormatBuffer* m_buffer;
    const char* m_message;
    double m_precise;
    bool m_rendered;
    bool m_oneReader;
};
