/*
 * Ends a listing: the line decoder's answer is taken if it has one, otherwise the kept output is
 * parsed whole.
 */
#include "core/listing_decoder.h"

#include "core/kestrune_core.h"
#include "utils/console.h"

ListingReader::Result ListingReader::finish() {
    Result result;
    if (!m_out.isEmpty()) {
        // A failed listing also lands here, with no entries and the error set.
        if (auto fast = m_decoder.finish(&result.error)) {
            result.decidedAlong = true;
            result.entries = std::move(*fast);
            if (!result.error.isEmpty())
                consoleLine(QStringLiteral("解析 JSON 时出现错误: ") + result.error);
            else
                sortFoldersFirst(result.entries);
        } else {
            result.entries = KestruneCore::parseListing(QString::fromUtf8(m_out), &result.error);
        }
    }
    m_out = QByteArray();
    result.entries.squeeze();
    return result;
}
