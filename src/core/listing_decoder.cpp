/*
 * Turns the finished output into one listing: the line decoder's verdict stands, and only without
 * one are the kept bytes parsed whole.
 */
#include "core/listing_decoder.h"

#include "core/kestrune_core.h"
#include "utils/console.h"

ListingReader::Listing ListingReader::finish() {
    Listing listing{Result<QList<FsEntity>>::success({})};
    // No output gives an empty list, not an error.
    if (!m_out.isEmpty()) {
        if (auto fast = m_decoder.finish()) {
            // Set for a failure too: m_out may then lack the rest of the output.
            listing.decidedAlong = true;
            listing.entries = std::move(*fast);
            if (!listing.entries)
                consoleLine(QStringLiteral("解析 JSON 时出现错误: ") + listing.entries.error());
            else
                sortFoldersFirst(listing.entries.value());
        } else {
            listing.entries = KestruneCore::parseListing(QString::fromUtf8(m_out));
        }
    }
    m_out = QByteArray();
    if (listing.entries)
        listing.entries.value().squeeze();
    return listing;
}
