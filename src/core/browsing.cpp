#include "core/kestrune_core.h"

#include "utils/console.h"

#include <QHash>

namespace {

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// Decodes rclone's listing while it is still being written. rclone prints
// "[", then one object per line with a trailing comma on all but the last,
// then "]". Each line is decoded as it arrives, so the work overlaps the
// tool's own. Anything that does not have exactly that shape hands the whole
// output to the plain decoder at the end instead, so the result is always
// that of decoding the complete document.
class ListingDecoder {
public:
    void feed(const QByteArray& all, qsizetype from) {
        if (m_fallback || m_failed)
            return;
        qsizetype start = m_lineStart;
        for (;;) {
            const qsizetype nl = all.indexOf('\n', std::max(start, from));
            if (nl < 0)
                break;
            line(QByteArrayView(all).sliced(start, nl - start));
            start = nl + 1;
            if (m_fallback || m_failed)
                return;
        }
        m_lineStart = start;
    }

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
            obj = Json::parse(text.begin(), text.end());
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
            m_error = errorText(e);
            m_entries.clear();
            return;
        }
        m_state = comma ? State::AfterComma : State::AfterLast;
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

} // namespace

QList<FsEntity> KestruneCore::parseListing(const QString& output, QString* error) {
    if (output.isEmpty())
        return {};
    try {
        const QByteArray utf8 = output.toUtf8();
        const Json doc = Json::parse(utf8.constData(), utf8.constData() + utf8.size());
        if (!doc.is_array())
            throw TypeError(std::string("type '") + doc.type_name() +
                            "' is not a subtype of type 'List<dynamic>'");
        QList<FsEntity> entries;
        entries.reserve(static_cast<qsizetype>(doc.size()));
        for (const Json& element : doc)
            entries << FsEntity::fromJson(element);
        sortFoldersFirst(entries);
        return entries;
    } catch (const std::exception& e) {
        consoleLine(QStringLiteral("解析 JSON 时出现错误: ") + errorText(e));
        if (error)
            *error = errorText(e);
        return {};
    }
}

void KestruneCore::lsdPath(const QString& location, QObject* context,
                           std::function<void(const QList<FsEntity>&, const QString&)> done) {
    const QStringList args{QStringLiteral("lsjson"), location, QStringLiteral("--max-depth"),
                           QStringLiteral("1")};
    consoleLine(QStringLiteral("列出的 remote路径为 ") + location);
    consoleLine(QStringLiteral("执行的命令: ") + rclonePath + QLatin1Char(' ') +
                args.join(QLatin1Char(' ')));

    // The listing is decoded while rclone is still writing it, so that only
    // the sort is left once it has exited.
    struct Listing {
        QByteArray out;
        QString err;
        ListingDecoder decoder;
    };
    auto listing = std::make_shared<Listing>();
    ToolHandlers handlers;
    handlers.outputBytes = [listing](const QByteArray& bytes) {
        const qsizetype from = listing->out.size();
        listing->out += bytes;
        listing->decoder.feed(listing->out, from);
    };
    handlers.error = [listing](const QString& piece) { listing->err += piece; };
    handlers.ended = [listing, done](const ProcessResult& r) {
        if (!r.started()) {
            consoleLine(r.startError);
            done({}, r.startError);
            return;
        }
        consoleBytes(QStringLiteral("执行返回的结果是 "), listing->out);
        QString error;
        QList<FsEntity> entries;
        if (!listing->out.isEmpty()) {
            if (auto fast = listing->decoder.finish(listing->out, &error)) {
                entries = std::move(*fast);
                if (!error.isEmpty())
                    consoleLine(QStringLiteral("解析 JSON 时出现错误: ") + error);
                else
                    sortFoldersFirst(entries);
            } else {
                entries = parseListing(QString::fromUtf8(listing->out), &error);
            }
        }
        // The raw output can be many megabytes; it is not needed any more.
        listing->out = QByteArray();
        entries.squeeze();
        if (r.exitCode != 0) {
            // The tool's own words beat a decoding error of its half-written
            // output.
            const QString said = listing->err.trimmed();
            error = said.isEmpty() ? QStringLiteral("rclone lsjson ended with code %1").arg(r.exitCode)
                                   : said;
        }
        done(entries, error);
    };
    ToolRun::start({rclonePath, args}, context, std::move(handlers));
}

void KestruneCore::mkdir(const QString& location, QObject* context,
                         std::function<void(const QString& error)> done) {
    runToCompletion(rclonePath, {QStringLiteral("mkdir"), location}, context,
                    [done](const ProcessResult& r) {
                        if (!done)
                            return;
                        if (!r.started())
                            done(r.startError);
                        else
                            done(r.exitCode == 0 ? QString() : r.stderrText.trimmed());
                    });
}
