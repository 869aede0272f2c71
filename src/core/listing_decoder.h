#pragma once

#include "core/process.h"
#include "model/fs_entity.h"
#include "model/json_read.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <optional>

// Decodes rclone's listing while it is still being written. rclone prints
// "[", then one object per line with a trailing comma on all but the last,
// then "]". Each line is decoded as it arrives, so the work overlaps the
// tool's own. Anything that does not have exactly that shape hands the whole
// output to the plain decoder at the end instead, so the result is always
// that of decoding the complete document.
//
// The one exception is a line longer than kLongestLine: no entry is that long
// and rclone prints nothing else on one line, so it is broken output. The
// listing fails at once, before the whole-document decoder could take many
// times its size in memory, and the rest of the output need not be kept.
class ListingDecoder {
public:
    static constexpr qsizetype kLongestLine = LineBuffer::kLongestLine;

    // all holds every byte of the output so far; the newest piece starts at from.
    void feed(const QByteArray& all, qsizetype from) {
        if (m_failed)
            return;
        qsizetype start = m_lineStart;
        for (;;) {
            const qsizetype nl = all.indexOf('\n', std::max(start, from));
            if (nl < 0)
                break;
            if (nl - start > kLongestLine) {
                tooLong();
                return;
            }
            // Left to the whole-document decoder, lines are only measured.
            if (!m_fallback)
                line(QByteArrayView(all).sliced(start, nl - start));
            start = nl + 1;
            if (m_failed)
                return;
        }
        m_lineStart = start;
        if (all.size() - start > kLongestLine)
            tooLong();
    }

    // Decided already: the listing failed, whatever else comes.
    bool failed() const { return m_failed; }

    // The decoded entries, or nullopt when the full decoder must decide.
    std::optional<QList<FsEntity>> finish(const QByteArray& all, QString* error) {
        if (!m_fallback && !m_failed) {
            const QByteArrayView rest = QByteArrayView(all).sliced(m_lineStart).trimmed();
            if (!rest.isEmpty())
                line(rest);
        }
        if (m_failed) {
            *error = m_error;
            return QList<FsEntity>{};
        }
        if (m_fallback || m_state != State::Closed)
            return std::nullopt;
        return std::move(m_entries);
    }

private:
    // Open: after "[", an element or "]" may come. AfterComma: an element must
    // come. AfterLast: only "]" may come.
    enum class State { Start, Open, AfterComma, AfterLast, Closed };

    void line(QByteArrayView raw) {
        const QByteArrayView text = raw.trimmed();
        if (text.isEmpty())
            return;
        switch (m_state) {
        case State::Start:
            if (text == "[")
                m_state = State::Open;
            else
                m_fallback = true;
            return;
        case State::Open:
        case State::AfterLast:
            if (text == "]") {
                m_state = State::Closed;
                return;
            }
            if (m_state == State::AfterLast) {
                m_fallback = true;
                return;
            }
            element(text);
            return;
        case State::AfterComma:
            element(text);
            return;
        case State::Closed:
            m_fallback = true;
            return;
        }
    }

    void element(QByteArrayView text) {
        const bool comma = text.endsWith(',');
        if (comma)
            text.chop(1);
        if (!text.startsWith('{') || !text.endsWith('}')) {
            m_fallback = true;
            return;
        }
        Json obj;
        try {
            obj = json_read::parse(text.begin(), text.end());
        } catch (const std::exception&) {
            m_fallback = true;
            return;
        }
        try {
            m_entries.append(shared(FsEntity::fromJson(obj)));
        } catch (const std::exception& e) {
            // One bad element empties the whole listing, as it would the
            // decoding of the whole document.
            m_failed = true;
            m_error = QString::fromUtf8(e.what());
            m_entries.clear();
            return;
        }
        m_state = comma ? State::AfterComma : State::AfterLast;
    }

    void tooLong() {
        m_failed = true;
        m_error = QStringLiteral("rclone printed a line longer than %1 bytes; it is no listing")
                      .arg(kLongestLine);
        m_entries.clear();
    }

    // Entries share what repeats: the MIME type text, and Name with Path.
    FsEntity shared(FsEntity e) {
        auto it = m_mimeTypes.constFind(e.MimeType);
        if (it == m_mimeTypes.cend())
            m_mimeTypes.insert(e.MimeType, e.MimeType);
        else
            e.MimeType = *it;
        if (e.Path == e.Name)
            e.Path = e.Name;
        return e;
    }

    State m_state = State::Start;
    bool m_fallback = false;
    bool m_failed = false;
    QString m_error;
    qsizetype m_lineStart = 0;
    QList<FsEntity> m_entries;
    QHash<QString, QString> m_mimeTypes;
};
