/*
 * Builds a scrollable, read-only page from one snapshot: a heading and three cards for its time,
 * its counters and its paths. The constructor copies the snapshot first and then calls the three
 * build methods, which read that copy and so need it in place. The helpers at the top make labels,
 * card frames and card headers; a build method fills the layout that the frame helper hands back.
 * The widgets are made once, and nothing here updates them afterwards.
 */
#include "pages/backup/backup_details_page.h"

#include "components/glyph_pixmap.h"
#include "components/glyphs.h"
#include "components/theme.h"
#include "utils/format.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QLabel* sizedLabel(const QString& text, int pixelSize, QWidget* parent,
                   QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    label->setFont(f);
    return label;
}

QLabel* headerGlyph(char32_t glyph, const QColor& color, QWidget* parent) {
    return glyphLabel(glyph, 20, color, parent);
}

// A raised card (elevation 4, radius 12) whose content is inset 16.
QFrame* card(QWidget* parent, QVBoxLayout*& content) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("card"));
    // The rule names the object because QLabel derives from QFrame: a bare QFrame rule would also
    // give the labels inside the card a background and round corners.
    frame->setStyleSheet(QStringLiteral("QFrame#card { background: %1; border-radius: 12px; }")
                             .arg(Theme::css(Theme::cardBackground())));
    auto* shadow = new QGraphicsDropShadowEffect(frame);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    shadow->setColor(Theme::shade(70));
    frame->setGraphicsEffect(shadow);
    // The caller gets this layout through the reference and adds its rows to it; the frame owns
    // it.
    content = new QVBoxLayout(frame);
    content->setContentsMargins(16, 16, 16, 16);
    content->setSpacing(0);
    return frame;
}

// A card's header: glyph, 8 of space, the title in bold.
QHBoxLayout* headerRow(char32_t glyph, const QColor& color, const QString& title, QWidget* parent) {
    // Made without a parent: the row gets its owner when the caller adds it to the card's layout.
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(headerGlyph(glyph, color, parent));
    row->addSpacing(8);
    row->addWidget(sizedLabel(title, 16, parent, QFont::Bold));
    row->addStretch();
    return row;
}

} // namespace

BackupDetailsPage::BackupDetailsPage(const BackupSnapshot& snapshot, QWidget* parent)
    : Page(parent), m_snapshot(snapshot) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the body follow the viewport's width; otherwise it would keep its own preferred size
    // when the window changes.
    m_scroll->setWidgetResizable(true);
    m_scroll->setAccessibleName(QStringLiteral("Snapshot Details"));
    outer->addWidget(m_scroll);

    auto* body = new QWidget(m_scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    column->addWidget(sizedLabel(QStringLiteral("Snapshot Details"), 24, body, QFont::Bold));
    column->addSpacing(16);
    // The build methods create their cards as children of the page; adding them to this column
    // moves them under the body.
    column->addWidget(buildTimeCard());
    column->addSpacing(16);
    column->addWidget(buildSummaryCard());
    column->addSpacing(16);
    column->addWidget(buildFilesCard());
    column->addSpacing(16);
    column->addStretch();
    // Set last, once the body has its layout: QScrollArea does not show a widget whose layout is
    // added afterwards.
    m_scroll->setWidget(body);
}

QWidget* BackupDetailsPage::buildTimeCard() {
    QVBoxLayout* content = nullptr;
    QFrame* frame = card(this, content);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(headerGlyph(Glyph::Schedule, Theme::scheduleMark(), frame));
    row->addSpacing(8);
    auto* time = sizedLabel(QStringLiteral("Backup Time: ") + m_snapshot.time, 16, frame);
    time->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(time, 1);
    content->addLayout(row);
    return frame;
}

QWidget* BackupDetailsPage::buildSummaryCard() {
    QVBoxLayout* content = nullptr;
    QFrame* frame = card(this, content);
    content->addLayout(
        headerRow(Glyph::BarChart, Theme::summaryMark(), QStringLiteral("Backup Summary"), frame));
    content->addSpacing(8);
    const Summary& s = m_snapshot.summary;
    // The order here is the order on the page. The label is also a key: _buildSummaryRow compares
    // it with two fixed texts to pick out byte counts, so renaming one of those here alone would
    // turn its row into a bare number.
    const std::pair<QString, int64_t> lines[] = {
        {QStringLiteral("Files New"), s.filesNew},
        {QStringLiteral("Files Changed"), s.filesChanged},
        {QStringLiteral("Files Unmodified"), s.filesUnmodified},
        {QStringLiteral("Dirs New"), s.dirsNew},
        {QStringLiteral("Dirs Changed"), s.dirsChanged},
        {QStringLiteral("Dirs Unmodified"), s.dirsUnmodified},
        {QStringLiteral("Data Added"), s.dataAdded},
        {QStringLiteral("Total Files Processed"), s.totalFilesProcessed},
        {QStringLiteral("Total Bytes Processed"), s.totalBytesProcessed},
    };
    for (const auto& [label, value] : lines)
        content->addWidget(_buildSummaryRow(label, value, frame));
    return frame;
}

// Makes one line of the summary. A count of 12 under "Files New" is shown and spoken as "Files
// New: 12". For "Data Added" with 1536, the line shows what formatBytes gives, the tooltip says
// "1536 bytes", and the spoken name ends in "(1536 bytes)".
QLabel* BackupDetailsPage::_buildSummaryRow(const QString& label, int64_t value, QWidget* parent) {
    // One label, so that a screen reader says name and number together. Byte
    // counts read in units; their exact number is in the tooltip and is said
    // as well.
    const bool bytes = label == QLatin1String("Data Added") ||
                       label == QLatin1String("Total Bytes Processed");
    const QString number = QString::number(value);
    const QString shown = bytes ? formatBytes(value) : number;
    auto* row = sizedLabel(QString(), 14, parent);
    row->setTextFormat(Qt::RichText);
    // Both texts are escaped because the label reads its text as HTML. The two values go into one
    // arg call, so a percent sign in the first cannot be taken for a place marker.
    row->setText(QStringLiteral("<span style=\"font-weight:500\">%1: </span>%2")
                     .arg(label.toHtmlEscaped(), shown.toHtmlEscaped()));
    QString name = label + QStringLiteral(": ") + shown;
    if (bytes) {
        row->setToolTip(number + QStringLiteral(" bytes"));
        name += QStringLiteral(" (") + number + QStringLiteral(" bytes)");
    }
    row->setAccessibleName(name);
    row->setContentsMargins(0, 4, 0, 4);
    row->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return row;
}

QWidget* BackupDetailsPage::buildFilesCard() {
    QVBoxLayout* content = nullptr;
    QFrame* frame = card(this, content);
    content->addLayout(
        headerRow(Glyph::Folder, Theme::filesMark(), QStringLiteral("Backup Files:"), frame));
    content->addSpacing(8);
    if (m_snapshot.paths.isEmpty()) {
        // Together with the space above, the note stands 16 below the header, where a path would
        // stand 8 below it.
        content->addSpacing(8);
        auto* note = sizedLabel(QStringLiteral("No files found."), 14, frame);
        QPalette p = note->palette();
        p.setColor(QPalette::WindowText, Theme::mutedText());
        note->setPalette(p);
        content->addWidget(note);
        // The note is listed as well, so fileLabels is not empty even for a snapshot without
        // paths.
        m_fileLabels << note;
        return frame;
    }
    for (const QString& path : m_snapshot.paths) {
        auto* line = sizedLabel(path, 14, frame);
        // A path may hold characters that look like markup; without the plain format, QLabel could
        // guess rich text and hide part of the name.
        line->setTextFormat(Qt::PlainText);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        content->addWidget(line);
        content->addSpacing(4);
        m_fileLabels << line;
    }
    return frame;
}
