#pragma once

#include "core/line_splitter.h"
#include "model/fs_entity.h"
#include "model/json_read.h"
#include "statekit/result.h"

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
    static constexpr qsizetype kLongestLine = LineSplitter::kLongestLine;

    // The next piece of the output.
    void feed(QByteArrayView piece) {
        if (m_failed)
            return;
        m_lines.feed(
            piece, [this](QByteArrayView text) { take(text); }, [this](qsizetype) { tooLong(); });
        if (!m_failed && m_lines.dropping())
            tooLong();
    }

    // Decided already: the listing failed, whatever else comes.
    bool failed() const { return m_failed; }

    // The decoded entries or why they do not read, or nullopt when the full
    // decoder must decide.
    std::optional<Result<QList<FsEntity>>> finish() {
        if (!m_failed)
            m_lines.finish([this](QByteArrayView text) { take(text); },
                           [this](qsizetype) { tooLong(); });
        if (m_failed)
            return Result<QList<FsEntity>>::failure(m_error);
        if (m_fallback || m_state != State::Closed)
            return std::nullopt;
        return Result<QList<FsEntity>>::success(std::move(m_entries));
    }

private:
    // Open: after "[", an element or "]" may come. AfterComma: an element must
    // come. AfterLast: only "]" may come.
    enum class State { Start, Open, AfterComma, AfterLast, Closed };

    void take(QByteArrayView raw) {
        // Left to the whole-document decoder, lines are only measured.
        if (!m_fallback && !m_failed)
            line(raw);
    }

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
    LineSplitter m_lines;
    QList<FsEntity> m_entries;
    QHash<QString, QString> m_mimeTypes;
};

// Reads rclone's listing as its output arrives: the decoder above reads
// along, and the output is kept for the whole-document decoder, which decides
// where the decoder cannot.
class ListingReader {
public:
    void piece(const QByteArray& bytes) {
        // Once the listing has failed, the rest of the output changes nothing.
        if (m_decoder.failed())
            return;
        m_out += bytes;
        m_decoder.feed(bytes);
    }

    const QByteArray& output() const { return m_out; }

    struct Listing {
        Result<QList<FsEntity>> entries; // folders first
        bool decidedAlong = false;       // without the whole-document decoder
    };
    // What the whole output gives. The output is let go: it can be many
    // megabytes.
    Listing finish();

private:
    QByteArray m_out;
    ListingDecoder m_decoder;
};
