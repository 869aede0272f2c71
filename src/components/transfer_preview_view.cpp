/*
 * Runs a dry look at a transfer and shows what it would change, so that a person can read the list
 * before starting it. start() clears the model, asks TaskService for a preview and takes its
 * answers back as batches of entries and one final result. Each batch goes into PreviewModel,
 * which keeps deletions ahead of the other rows and totals per action; a delegate paints the rows
 * and the view rewrites its summary line from the totals. setState() ties the state, the load view
 * and the Start button together, and Start works only after a preview that succeeded.
 * showTransferPreview() wraps the view in a dialog and ends a running preview when that closes.
 */
#include "components/transfer_preview_view.h"

#include "components/busy_ring.h"
#include "components/buttons.h"
#include "components/dialog.h"
#include "components/error_label.h"
#include "components/filter_rules.h"
#include "components/load_view.h"
#include "components/theme.h"
#include "utils/format.h"
#include "utils/path_utils.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// In pixels. The delegate gives each row this height, which is what allows the list to be told its
// items are uniform.
constexpr int kRowHeight = 26;

// Only the first letter changes: "copy" becomes "Copy". The empty check comes first because at(0)
// needs at least one character.
QString capitalized(const QString& text) {
    return text.isEmpty() ? text : text.at(0).toUpper() + text.mid(1);
}

// Sizes as a screen reader should say them: small ones in plain bytes.
QString spokenSize(qint64 size) {
    // A negative size means there is none to tell, and the caller gets an empty string.
    if (size < 0)
        return {};
    if (size == 1)
        return QStringLiteral("1 byte");
    // 1023 is spoken as "1023 bytes"; from 1024 on the wording is the one the screen shows.
    if (size < 1024)
        return QStringLiteral("%1 bytes").arg(size);
    return formatBytes(size);
}

// The path column: "" is the whole folder at once (a move rclone would do
// in one step), folders end in "/".
QString shownPath(const PreviewEntry& e) {
    if (e.path.isEmpty())
        return QStringLiteral("(the whole folder)");
    // A folder "photos/2024" is shown as "photos/2024/", so it can be told from a file of that
    // name.
    return e.folder ? e.path + QLatin1Char('/') : e.path;
}

// Zero is a real size and is shown; only a negative one leaves the column blank.
QString shownSize(const PreviewEntry& e) {
    return e.size < 0 ? QString() : formatBytes(e.size);
}

// One row in three columns: the action, the path (shortened in the middle,
// where it says least), the size on the right. Deletions are red.
class PreviewRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints the whole row without the base class, so selection, hover and focus have to be drawn
    // here too. The background goes first, then the focus ring, then the three texts on top.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The cast is unchecked and holds only while the view sits directly on a PreviewModel.
        // With a proxy model between them, index.model() would be the proxy and this would be
        // undefined behaviour.
        const auto* model = static_cast<const PreviewModel*>(index.model());
        const PreviewEntry& e = model->entryAt(index.row());
        painter->save();
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, option.palette.color(QPalette::Highlight).lighter(170));
        else if (option.state & QStyle::State_MouseOver)
            painter->fillRect(option.rect, Theme::shade(12));
        if (showsKeyboardFocus(option)) {
            painter->setRenderHint(QPainter::Antialiasing);
            // A pen 2 wide is centred on its path, so insetting the rectangle by 1 on each side
            // keeps the ring inside the row.
            painter->setPen(QPen(accentColor(), 2));
            painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 4, 4);
        }
        const QFontMetrics& fm = option.fontMetrics;
        const QRect r = option.rect.adjusted(8, 0, -8, 0);
        // Both outer columns are measured from sample texts rather than from the row's own, so the
        // columns line up from row to row. The extra 16 also leaves room for the word being drawn
        // in a heavier weight than it is measured in.
        const int actionWidth = fm.horizontalAdvance(QStringLiteral("delete")) + 16;
        const int sizeWidth = fm.horizontalAdvance(QStringLiteral("1023.99 MB")) + 8;
        const bool deletion = e.action == PreviewEntry::Action::Delete;
        const QColor text =
            deletion ? PreviewModel::deletionColor() : option.palette.color(QPalette::Text);
        painter->setPen(text);
        QFont bold = option.font;
        bold.setWeight(QFont::DemiBold);
        painter->setFont(bold);
        // An Other entry's own words can be of any length and would overrun the narrow action
        // column. The column therefore says "other", and the words follow the path, where they can
        // be shortened.
        const QString word = e.action == PreviewEntry::Action::Other ? QStringLiteral("other")
                                                                     : PreviewModel::actionWord(e);
        painter->drawText(QRect(r.left(), r.top(), actionWidth, r.height()),
                          Qt::AlignVCenter | Qt::AlignLeft, word);
        painter->setFont(option.font);
        QString path = shownPath(e);
        if (e.action == PreviewEntry::Action::Other)
            path += QStringLiteral(" — ") + e.what;
        // The path gets what the outer columns leave: in a row 600 wide the margins leave 584, and
        // with columns of 60 and 80 the path has 444.
        const QRect pathRect(r.left() + actionWidth, r.top(), r.width() - actionWidth - sizeWidth,
                             r.height());
        painter->drawText(pathRect, Qt::AlignVCenter | Qt::AlignLeft,
                          fm.elidedText(path, Qt::ElideMiddle, pathRect.width()));
        painter->setPen(deletion ? text : Theme::mutedText());
        painter->drawText(QRect(r.right() - sizeWidth, r.top(), sizeWidth, r.height()),
                          Qt::AlignVCenter | Qt::AlignRight, shownSize(e));
        painter->restore();
    }

    // Only the height matters here; the list stretches its rows to the viewport when that is wider
    // than 200.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {200, kRowHeight};
    }
};

} // namespace

// ---- model ----

int PreviewModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_deletions.size() + m_others.size());
}

// Rows count through the deletions first and then the others: with 3 deletions, row 2 is the last
// deletion and row 4 is m_others[1]. The row must be below rowCount(); nothing is checked here.
const PreviewEntry& PreviewModel::entryAt(int row) const {
    return row < m_deletions.size() ? m_deletions.at(row) : m_others.at(row - m_deletions.size());
}

QVariant PreviewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const PreviewEntry& e = entryAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return rowText(e);
    case Qt::AccessibleTextRole:
        return spokenText(e);
    case Qt::ToolTipRole:
        return shownPath(e);
    // For a view without the delegate, which picks its colour itself from the same
    // deletionColor().
    case Qt::ForegroundRole:
        if (e.action == PreviewEntry::Action::Delete)
            return deletionColor();
        return {};
    case ActionRole:
        return static_cast<int>(e.action);
    case PathRole:
        return e.path;
    // The raw number, negative when the size is not known; the texts above leave such a size out.
    case SizeRole:
        return e.size;
    default:
        return {};
    }
}

// Splits the batch into its two groups and inserts each at the end of its own block, keeping the
// order in which entries arrived. With 2 deletions and 3 others held, a batch of 1 deletion and 2
// others puts the deletion at row 2 and the others at rows 6 and 7. The totals are complete before
// the first insert is announced, so a slot reacting to new rows already reads those of the whole
// batch.
void PreviewModel::append(const QList<PreviewEntry>& batch) {
    QList<PreviewEntry> deletions;
    QList<PreviewEntry> others;
    for (const PreviewEntry& e : batch) {
        (e.action == PreviewEntry::Action::Delete ? deletions : others).append(e);
        ++m_counts[slot(e.action)];
        // An unknown size is negative and would lower the sum. The entry still counts as one.
        if (e.size > 0)
            m_bytes[slot(e.action)] += e.size;
    }
    if (!deletions.isEmpty()) {
        const int first = static_cast<int>(m_deletions.size());
        // The last row is inclusive, so an empty group would give a last row before the first;
        // hence the check above.
        beginInsertRows({}, first, first + static_cast<int>(deletions.size()) - 1);
        m_deletions.append(std::move(deletions));
        endInsertRows();
    }
    if (!others.isEmpty()) {
        // Read after the deletions went in, since they have moved this block down.
        const int first = rowCount();
        beginInsertRows({}, first, first + static_cast<int>(others.size()) - 1);
        m_others.append(std::move(others));
        endInsertRows();
    }
}

// Rows and totals go within one reset, so views drop their indexes and the next run counts from
// zero.
void PreviewModel::clear() {
    beginResetModel();
    m_deletions.clear();
    m_others.clear();
    m_counts = {};
    m_bytes = {};
    endResetModel();
}

qsizetype PreviewModel::count(PreviewEntry::Action action) const {
    return m_counts[slot(action)];
}

// The sum of the known sizes only, so it can be lower than what the transfer will really carry.
qint64 PreviewModel::bytes(PreviewEntry::Action action) const {
    return m_bytes[slot(action)];
}

// Names only the actions that occur, in a fixed order, as in "3 to copy (…) · 1 to delete". It is
// empty while the model holds no entries, and updateSummary() relies on that to tell "nothing
// found" from "something found".
QString PreviewModel::summaryText() const {
    using A = PreviewEntry::Action;
    QStringList phrases;
    if (count(A::Copy))
        phrases << QStringLiteral("%1 to copy (%2)")
                       .arg(count(A::Copy))
                       .arg(formatBytes(bytes(A::Copy)));
    if (count(A::Move))
        phrases << QStringLiteral("%1 to move (%2)")
                       .arg(count(A::Move))
                       .arg(formatBytes(bytes(A::Move)));
    if (count(A::Delete))
        phrases << QStringLiteral("%1 to delete").arg(count(A::Delete));
    if (count(A::Other))
        phrases << (count(A::Other) == 1 ? QStringLiteral("1 other change")
                                         : QStringLiteral("%1 other changes").arg(count(A::Other)));
    return phrases.join(QStringLiteral(" · "));
}

// The result is not empty for any of the four actions: an Other entry without words of its own
// falls back to "change".
QString PreviewModel::actionWord(const PreviewEntry& entry) {
    switch (entry.action) {
    case PreviewEntry::Action::Copy:
        return QStringLiteral("copy");
    case PreviewEntry::Action::Move:
        return QStringLiteral("move");
    case PreviewEntry::Action::Delete:
        return QStringLiteral("delete");
    case PreviewEntry::Action::Other:
        break;
    }
    return entry.what.isEmpty() ? QStringLiteral("change") : entry.what;
}

QString PreviewModel::rowText(const PreviewEntry& entry) {
    // The delegate's three columns, in one line where a line is all there is
    // (a copy of the row, an item view without the delegate).
    QStringList cells{actionWord(entry), shownPath(entry)};
    // Without this check an unknown size would leave a separator dangling at the end.
    if (entry.size >= 0)
        cells << shownSize(entry);
    return cells.join(QStringLiteral(" · "));
}

// Reads as a phrase: "Copy a.txt, 1 byte" or "Delete folder old". An entry for the whole folder
// has no path to name and returns early, without its size.
QString PreviewModel::spokenText(const PreviewEntry& entry) {
    const QString verb = capitalized(actionWord(entry));
    if (entry.path.isEmpty())
        return verb + QStringLiteral(" the whole folder at once");
    QString text =
        verb + (entry.folder ? QStringLiteral(" folder ") : QStringLiteral(" ")) + entry.path;
    if (entry.size >= 0)
        text += QStringLiteral(", ") + spokenSize(entry.size);
    return text;
}

QColor PreviewModel::deletionColor() {
    return Theme::deletion();
}

// ---- view ----

TransferPreviewView::TransferPreviewView(std::shared_ptr<TaskService> tasks, QWidget* parent)
    : QWidget(parent), m_tasks(std::move(tasks)), m_model(new PreviewModel(this)),
      m_route(new QLabel(this)), m_rules(new QLabel(this)), m_load(new LoadView(this)),
      m_list(new QListView),
      m_cancel(makeButton(QStringLiteral("Cancel"), ButtonKind::Secondary, this)),
      m_start(makeButton(QStringLiteral("Start transfer"), ButtonKind::Primary, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    m_route->setTextFormat(Qt::PlainText);
    // The label's text must not set the view's minimum width, or a long path would keep the window
    // from being made narrower. updateRoute() fits the text to the width instead.
    m_route->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_route);
    // The rules it runs with, or that there are none: a list that leaves
    // files out must say why.
    m_rules->setTextFormat(Qt::PlainText);
    m_rules->setWordWrap(true);
    m_rules->setObjectName(QStringLiteral("previewRules"));
    layout->addWidget(m_rules);

    m_list->setModel(m_model);
    // setItemDelegate() does not take ownership, so the list is made the delegate's parent.
    m_list->setItemDelegate(new PreviewRowDelegate(m_list));
    // The list may then measure one row for all of them. This holds only as long as sizeHint()
    // stays the same for every row.
    m_list->setUniformItemSizes(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMouseTracking(true);
    m_list->setAccessibleName(QStringLiteral("Changes the transfer would make"));
    showFocusOnKeys(m_list);
    // The rows stream in under the preview's line: what it found so far, and
    // rclone's words when it failed, under the line, with the rows found
    // before that still there.
    m_load->setContent(m_list);
    m_load->progressLabel()->setObjectName(QStringLiteral("previewSummary"));
    m_load->streamProblem()->setObjectName(QStringLiteral("previewError"));
    m_load->showContent();
    layout->addWidget(m_load, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel->setAccessibleName(QStringLiteral("Cancel preview"));
    m_cancel->setAutoDefault(true);
    m_start->setAccessibleName(QStringLiteral("Start transfer"));
    m_start->setAutoDefault(true);
    // Stays off until setState() sees a preview through to success.
    m_start->setEnabled(false);
    buttons->addWidget(m_cancel);
    buttons->addSpacing(10);
    buttons->addWidget(m_start);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // Stops before telling anyone, so a receiver of cancelled() finds the preview already
        // ended. When nothing is running, stop() does nothing and the signal still goes out.
        stop();
        emit cancelled();
    });
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (m_state == State::Succeeded)
            emit startRequested();
    });
}

// Can be called again at any time. The old run is cancelled before the model is cleared, so that
// none of its batches can land among the new run's rows.
void TransferPreviewView::start(const CloudTask& task) {
    m_run.cancel(); // a preview still running ends here, silently
    m_model->clear();
    // Verb, source and target, in that order. value() gives an empty string where the list is too
    // short, and an empty verb makes updateRoute() blank the line.
    const QStringList args = m_tasks->transferRoute(task);
    m_verb = args.value(0);
    m_from = args.value(1);
    m_to = args.value(2);
    updateRoute();
    m_filtered = !task.filters.isEmpty();
    m_rules->setText(filterRulesLine(task.filters));
    // Rules that leave files out in the strong text; none, quietly.
    QPalette look = m_rules->palette();
    look.setColor(QPalette::WindowText, m_filtered ? Theme::strongText() : Theme::mutedText());
    m_rules->setPalette(look);
    m_rules->setAccessibleName(m_rules->text());
    const LatestRequest::Ticket run = m_run.next(this);
    // Set before the request goes out, so that this cannot overwrite the state an answer has set,
    // however soon it comes.
    setState(State::Running);
    m_tasks->preview(
        task, run.context(),
        run.progress([this](const QList<PreviewEntry>& batch) { onEntries(batch); }),
        run.answer([this](const Result<void>& previewed) { onDone(previewed.error()); }));
}

// Acts only on a running preview, so the dialog's closing can call it in any state without turning
// a success or failure into a cancellation. It does not emit finished(), which is left to runs
// that got an answer.
void TransferPreviewView::stop() {
    if (m_state != State::Running)
        return;
    m_run.cancel(); // rclone gets SIGTERM; no callback of it runs any more
    setState(State::Cancelled);
}

QString TransferPreviewView::summaryText() const {
    return m_load->progressLabel()->text();
}

QString TransferPreviewView::rulesText() const {
    return m_rules->text();
}

QString TransferPreviewView::errorText() const {
    return m_state == State::Failed ? m_load->streamProblem()->text() : QString();
}

// The rows go in first because the summary is built from the model's totals.
void TransferPreviewView::onEntries(const QList<PreviewEntry>& batch) {
    m_model->append(batch);
    updateSummary();
}

// An empty error means success. The state is set before finished() goes out, so a slot reading
// summaryText() or errorText() gets the final words.
void TransferPreviewView::onDone(const QString& error) {
    if (error.isEmpty()) {
        setState(State::Succeeded);
        emit finished(true);
        return;
    }
    setState(State::Failed, error);
    emit finished(false);
}

// Every change of state passes through here. m_state is assigned first because updateSummary()
// reads it. The model is left alone, so rows found before a failure or a cancel remain in the
// list.
void TransferPreviewView::setState(State state, const QString& error) {
    m_state = state;
    if (state == State::Running)
        m_load->showStreamed();
    else
        m_load->showContent();
    m_load->setCutShort(error);
    // After a failure or a cancel the list may be incomplete, and a person should not start from a
    // partial list.
    m_start->setEnabled(state == State::Succeeded);
    updateSummary();
}

// Picks the line from the state and the totals, so it has to run after either changes. Idle leaves
// it empty, and Cancelled leaves out the totals although the rows are still there.
void TransferPreviewView::updateSummary() {
    const QString counts = m_model->summaryText();
    QString text;
    switch (m_state) {
    case State::Idle:
        break;
    case State::Running:
        text = counts.isEmpty() ? QStringLiteral("Checking what would change…")
                                : QStringLiteral("Checking… ") + counts;
        break;
    case State::Succeeded:
        if (!counts.isEmpty())
            text = counts;
        else if (m_filtered) // the rules may be what leaves every file out
            text = QStringLiteral("Nothing would change with these filter rules: no file they "
                                  "let through differs from the target.");
        else
            text = QStringLiteral("Nothing would change: the target is up to date.");
        break;
    case State::Failed:
        text = counts.isEmpty()
                   ? QStringLiteral("The preview failed.")
                   : QStringLiteral("The preview failed. Found before that: ") + counts;
        break;
    case State::Cancelled:
        text = QStringLiteral("Preview cancelled.");
        break;
    }
    m_load->setProgress(text);
}

// Rebuilds the line from the stored verb and paths, never from the shortened text, so a path grows
// back when the view is widened.
void TransferPreviewView::updateRoute() {
    if (m_verb.isEmpty()) {
        m_route->clear();
        return;
    }
    // Both paths get their share of the width, shortened in the middle.
    const QFontMetrics fm = m_route->fontMetrics();
    const QString verb = capitalized(m_verb);
    // In words ("photos › Photos 2024"); rclone's own form in the tooltip.
    const QString from = displayLocation(m_from);
    const QString to = displayFolder(m_to);
    // Half of what the fixed words leave, for each path: at a width of 640 with 60 for the words
    // that is 290. Below a width of 220 the floor of 80 applies, so some of each path stays
    // readable.
    const int room = std::max(80, (width() - fm.horizontalAdvance(verb + " from  to ")) / 2);
    m_route->setText(verb + QStringLiteral(" from ") +
                     fm.elidedText(from, Qt::ElideMiddle, room) + QStringLiteral(" to ") +
                     fm.elidedText(to, Qt::ElideMiddle, room));
    m_route->setToolTip(verb + QStringLiteral(" from ") + m_from + QStringLiteral(" to ") + m_to);
    // A screen reader gets both paths unshortened.
    m_route->setAccessibleName(verb + QStringLiteral(" from ") + from + QStringLiteral(" to ") + to);
}

void TransferPreviewView::resizeEvent(QResizeEvent* event) {
    // width() is already the new one here, so the route is shortened to the size the view now has.
    QWidget::resizeEvent(event);
    updateRoute();
}

// ---- dialog ----

QDialog* showTransferPreview(QWidget* parent, std::shared_ptr<TaskService> tasks,
                             const CloudTask& task, std::function<void()> onStart) {
    const QString title = QStringLiteral("Transfer preview");
    // Its actions are the view's own ("Cancel", "Start transfer").
    auto* dialog = new Dialog(parent, title, Dialog::Shape::Form);
    dialog->setAccessibleName(title);
    dialog->resize(640, 520);
    auto* view = new TransferPreviewView(std::move(tasks), dialog);
    dialog->body()->addWidget(view, 1);

    // reject() leads to finished and so to stop() once more, which finds the state already
    // Cancelled and does nothing.
    QObject::connect(view, &TransferPreviewView::cancelled, dialog, &QDialog::reject);
    QObject::connect(view, &TransferPreviewView::startRequested, dialog,
                     [dialog, onStart = std::move(onStart)] {
                         // The dialog closes before the transfer is started, so whatever onStart
                         // shows does not come up under it. onStart may be empty.
                         dialog->accept();
                         if (onStart)
                             onStart();
                     });
    // However it closes (Escape and the window's close button reject), a
    // preview still running ends with it.
    QObject::connect(dialog, &QDialog::finished, view, &TransferPreviewView::stop);
    // open() returns at once, so the preview starts with the dialog already showing and its
    // signals connected, and the caller gets the dialog while the run is still going.
    dialog->open();
    view->start(task);
    return dialog;
}
