/*
 * Builds the About dialog: the program's icon and version at the top, then one row each for rclone
 * and restic. A row starts as "Checking…" and is filled by a single callback, run at once when
 * ToolVersions already holds an answer for that path, or later when the tool has been asked. The
 * failure text can be longer than the placeholder, so that branch also schedules a refit of the
 * dialog's height. The overload without paths picks them and forwards to the full one.
 */
#include "app/about_dialog.h"

#include "components/alert_utils.h"
#include "components/buttons.h"
#include "components/image_utils.h"
#include "components/theme.h"
#include "core/kestrune_core.h"
#include "core/tool_versions.h"
#include "version/app_version.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QLabel* mutedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QPalette muted = label->palette();
    muted.setColor(QPalette::WindowText, Theme::mutedText());
    label->setPalette(muted);
    return label;
}

// "restic 0.18.0 compiled with go1.24.4 on linux/amd64": the version is the
// second word; the rest is kept for the tooltip.
QString versionWord(const QString& line) {
    // Skipping empty parts keeps doubled spaces from shifting the words. "rclone v1.68.0" splits
    // in two, and the second word loses its v to give 1.68.0. A line of one word has no second, so
    // value() falls back to the whole line.
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString word = words.value(1, line);
    if (word.startsWith(QLatin1Char('v')))
        word.remove(0, 1);
    return word;
}

// The dialog as tall as its content needs now that a line in it changed,
// at the same width.
void fitHeight(QWidget* changed) {
    // A null widget, or a window without a layout, leaves the size as it was.
    QWidget* dialog = changed ? changed->window() : nullptr;
    if (!dialog || !dialog->layout())
        return;
    // The layouts between the label and the dialog take in its new size.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Recalculates now, so the height read next already counts the changed text.
    dialog->layout()->activate();
    // Wrapped labels make the needed height depend on the width, so it is asked for at the present
    // width. sizeHint() serves only a dialog whose height does not vary that way.
    const int height = dialog->hasHeightForWidth() ? dialog->heightForWidth(dialog->width())
                                                   : dialog->sizeHint().height();
    // The dialog's own limits win: with a maximum of 600, a needed height of 700 ends as 600.
    dialog->resize(dialog->width(), qBound(dialog->minimumHeight(), height,
                                           dialog->maximumHeight()));
}

// One tool's row: its name, then its version once it has answered.
void addToolRow(QGridLayout* grid, int row, const QString& name, const QString& path) {
    // The grid must already belong to a widget, since both labels take that widget as their
    // parent.
    QWidget* parent = grid->parentWidget();
    auto* title = mutedLabel(name, parent);
    auto* value = new QLabel(QStringLiteral("Checking…"), parent);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setAccessibleName(QStringLiteral("%1 version").arg(name));
    value->setToolTip(path);
    grid->addWidget(title, row, 0, Qt::AlignTop);
    grid->addWidget(value, row, 1);
    // Everything is captured by value, because the answer may come after addToolRow has returned.
    const auto show = [value, name, path](const ToolVersionAnswer& answer) {
        if (!answer.line.isEmpty()) {
            value->setText(versionWord(answer.line));
            value->setToolTip(answer.line + QLatin1Char('\n') + path);
            return;
        }
        QPalette error = value->palette();
        error.setColor(QPalette::WindowText, Theme::errorText());
        value->setPalette(error);
        const QString problem = answer.problem.isEmpty()
                                    ? QStringLiteral("%1 gave no version").arg(name)
                                    : answer.problem;
        // The description takes the problem before break marks go into it, so assistive tools get
        // the path in one piece.
        value->setAccessibleDescription(problem);
        // A long path breaks after its slashes rather than running off the dialog.
        QString shown = problem;
        // U+200B has no width but permits a line break, so "/usr/bin/rclone" can wrap after any of
        // its slashes.
        shown.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
        value->setText(QStringLiteral("Could not tell: %1").arg(shown));
        // Once the label's new size has reached the layouts.
        QTimer::singleShot(0, value, [value] { fitHeight(value); });
    };
    if (const std::optional<ToolVersionAnswer> known = ToolVersions::known(path))
        show(*known);
    else
        // The label is the context: a dialog closed first drops the answer.
        ToolVersions::ask(path, value, show);
}

} // namespace

QDialog* showAboutDialog(QWidget* parent, const QString& rclonePath, const QString& resticPath) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* head = new QHBoxLayout;
    head->setSpacing(14);
    auto* icon = new QLabel(content);
    icon->setPixmap(ImageUtils::imageWithName(QStringLiteral("kestrune-icon.png"), 56, 56));
    icon->setFixedSize(56, 56);
    icon->setAccessibleName(QStringLiteral("Kestrune icon"));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* program = new QLabel(QStringLiteral("Kestrune"), content);
    QFont big = program->font();
    big.setPixelSize(18);
    big.setWeight(QFont::DemiBold);
    program->setFont(big);
    auto* version = new QLabel(QStringLiteral("Version %1").arg(appVersion()), content);
    version->setObjectName(QStringLiteral("programVersion"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    version->setAccessibleName(QStringLiteral("Kestrune version"));
    names->addWidget(program);
    names->addWidget(version);
    head->addWidget(icon, 0, Qt::AlignTop);
    head->addLayout(names, 1);
    column->addLayout(head);

    auto* what = mutedLabel(QStringLiteral("Cloud storage through rclone, encrypted backups "
                                           "through restic. Both come with Kestrune:"),
                            content);
    what->setWordWrap(true);
    column->addWidget(what);

    auto* tools = new QWidget(content);
    auto* grid = new QGridLayout(tools);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    // Spare width goes to the versions; the column of names stays as wide as its longest name.
    grid->setColumnStretch(1, 1);
    addToolRow(grid, 0, QStringLiteral("rclone"), rclonePath);
    addToolRow(grid, 1, QStringLiteral("restic"), resticPath);
    column->addWidget(tools);

    QDialog* dialog = createDialog(parent, QStringLiteral("About Kestrune"), content);
    dialog->setObjectName(QStringLiteral("aboutDialog"));
    dialog->setAccessibleName(QStringLiteral("About Kestrune"));
    QPushButton* close = addDialogAction(dialog, QStringLiteral("Close"), ButtonKind::Primary);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    // open() shows the dialog and returns without waiting for it to close, so tool answers can
    // still be delivered while it is up.
    dialog->open();
    // A dialog is its own window(), so the first fit goes through the same function as the later
    // ones.
    fitHeight(dialog);
    close->setFocus(Qt::OtherFocusReason);
    return dialog;
}

QDialog* showAboutDialog(QWidget* parent) {
    // Before start-up has checked the tools, the bundle's own are the ones meant.
    const auto bundled = [](const QString& known, const char* name) {
        // With nothing known for rclone, the result is the bin path followed by "/rclone"; a known
        // path is passed on unchanged.
        return known.isEmpty() ? KestruneCore::getBinPath() + QLatin1Char('/') +
                                     QLatin1String(name)
                               : known;
    };
    return showAboutDialog(parent, bundled(KestruneCore::rclonePath, "rclone"),
                           bundled(KestruneCore::resticPath, "restic"));
}
