/*
 * Turns a chosen source, target, action and set of filter rules into a transfer task, a preview or
 * a draft plan. The choices live in a shared MigrateDataState rather than in the widgets: labels,
 * chips and the action box follow the notifiers of its observables. MigrateSide presents one end
 * of the transfer and answers location(); taskFromChoices reads both ends, the action and the
 * rules, and gives null while an end is missing. A copy starts at once, while move and sync go
 * through a confirmation first. After a successful start the paths and the action are reset, but
 * the filter rules stay.
 */
#include "pages/migrate/migrate_page.h"

#include "components/alert_utils.h"
#include "components/buttons.h"
#include "components/create_folder_flyout.h"
#include "components/flow_layout.h"
#include "components/glyph_pixmap.h"
#include "components/glyphs.h"
#include "components/message_bar.h"
#include "components/pickers.h"
#include "components/remote_tree.h"
#include "components/theme.h"
#include "components/transfer_confirmation.h"
#include "components/transfer_preview_view.h"
#include "core/kestrune_core.h"
#include "model/cloud_task.h"
#include "pages/migrate/filter_dialog.h"
#include "pages/migrate/migrate_data_state.h"
#include "pages/plans/plan_dialog.h"
#include "pages/plans/plan_text.h"
#include "services/remote_service.h"
#include "services/services.h"
#include "services/task_service.h"
#include "statekit/guard.h"
#include "statekit/service_locator.h"
#include "utils/console.h"
#include "utils/path_utils.h"

#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace {

// For the console lines: "a" and "b" give "[a, b]", an empty list gives "[]".
QString listText(const QStringList& items) {
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// What the chosen action does, in one line under the bar.
QString explanationFor(const QString& action) {
    if (action == QLatin1String("move"))
        return QStringLiteral("Moves the files into the target: each file is deleted from the "
                              "source once it has been copied.");
    if (action == QLatin1String("sync"))
        return QStringLiteral("Makes the target the same as the source: files in the target "
                              "that are not in the source are deleted.");
    // Also the answer for an action not named above. A new action needs its own branch here and in
    // taskFromChoices, whose last case is sync rather than copy.
    return QStringLiteral("Copies the files into the target. Nothing is deleted.");
}

} // namespace

// ---- one side ----

MigrateSide::MigrateSide(std::shared_ptr<RemoteService> remotes, const QString& title,
                         Observable<QString>& remotePath, Observable<QString>& localPath,
                         QWidget* parent)
    : QWidget(parent), m_title(title), m_remotePath(remotePath), m_localPath(localPath),
      m_location(new LocationLabel(this)),
      m_box(
          new LocationBox(std::move(remotes), title.toLower(), remotePath, localPath, true, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* heading = new QLabel(title, this);
    QFont hf = heading->font();
    hf.setPixelSize(18);
    hf.setWeight(QFont::DemiBold);
    heading->setFont(hf);
    column->addWidget(heading);
    // What the task will take from this side, in words; rclone's form in
    // the tooltip and "Copy location".
    m_location->setObjectName(QStringLiteral("location"));
    m_location->setWordWrap(true);
    column->addWidget(m_location);
    m_box->setMarksFolders(true);
    m_box->tree()->setAccessibleName(title + QStringLiteral(" remotes"));
    column->addWidget(m_box, 1);

    // The title doubles as the test for which side this is, so rewording "Target" in the page's
    // constructor would silence this console line.
    connect(m_box, &LocationBox::treePicked, this, [this](const QString& path) {
        if (m_title == QLatin1String("Target"))
            consoleLine(QStringLiteral("目标点击 ") + path);
    });
    // location() depends on both paths, so a change to either one has to refresh the label.
    connect(m_localPath.notifier(), &ObservableNotifier::changed, this,
            &MigrateSide::refreshLocation);
    connect(m_remotePath.notifier(), &ObservableNotifier::changed, this,
            &MigrateSide::refreshLocation);
    // The notifiers report changes only; this first call shows a path that was already in the
    // shared state when the page was built.
    refreshLocation();
}

// The remote path wins when both are set: with remote "drive:docs" and local "/home/a" the result
// is "drive:docs". The local path counts only while the remote one is empty. An empty result means
// nothing is chosen, which is how taskFromChoices and withdrawMissingSide read it.
QString MigrateSide::location() const {
    return m_remotePath.value().isEmpty() ? m_localPath.value() : m_remotePath.value();
}

void MigrateSide::refreshLocation() {
    const QString where = location();
    m_location->setLocation(where, QStringLiteral("Nothing chosen yet"));
    // Reads the label's text back, so it must follow setLocation; before it, the accessible name
    // would still carry the previous location.
    m_location->setAccessibleName(m_title + QStringLiteral(": ") + m_location->text());
}

// ---- the page ----

MigratePage::MigratePage(std::shared_ptr<RemoteService> remotes, std::shared_ptr<TaskService> tasks,
                         QWidget* parent)
    : Page(parent), m_remotes(std::move(remotes)), m_tasks(std::move(tasks)) {
    // Registered only when absent, so that a page built later finds the choices an earlier one
    // left instead of a blank state.
    if (!ServiceLocator::has<MigrateDataState>())
        ServiceLocator::put(std::make_shared<MigrateDataState>());
    // The leading :: is needed because QWidget has a static find() of its own, which would hide
    // the service locator's. m_data has to be set before the sides are built, as they are handed
    // references to its observables.
    m_data = ::find<MigrateDataState>();
    {
        QStringList names;
        // The remote service is used without a null check from here on, so the caller must pass a
        // real one.
        for (const RemoteConfig& rc : m_remotes->remotes())
            names << rc.remote;
        consoleLine(QStringLiteral("remote is ") + listText(names));
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(15, 10, 15, 15);
    column->setSpacing(15);

    // What became of the last "Migrate": the task made, or what is missing.
    m_bar = new MessageBar(this);
    column->addWidget(m_bar);

    auto* sides = new QHBoxLayout;
    sides->setSpacing(30);
    m_source = new MigrateSide(m_remotes, QStringLiteral("Source"), m_data->sourceRemotePath,
                               m_data->sourceLocalPath, this);
    m_target = new MigrateSide(m_remotes, QStringLiteral("Target"), m_data->targetRemotePath,
                               m_data->targetLocalPath, this);
    sides->addWidget(m_source, 1);
    sides->addWidget(m_target, 1);
    column->addLayout(sides, 1);
    for (MigrateSide* side : {m_source, m_target}) {
        // Filled once now and again on every change of the remote list. The side is the
        // connection's context object, so the connection ends with that side.
        side->treeModel()->setRemotes(m_remotes->remotes().items());
        connect(m_remotes->remotes().notifier(), &ObservableNotifier::changed, side,
                [this, side] { side->treeModel()->setRemotes(m_remotes->remotes().items()); });
        // Both sides write to the same field, so it holds the flyout opened last, whichever side
        // it came from.
        connect(side->box(), &LocationBox::flyoutOpened, this,
                [this](CreateFolderFlyout* flyout) { m_flyout = flyout; });
    }
    // "Please select both…" goes once both are chosen.
    for (const Observable<QString>* path : {&m_data->sourceRemotePath, &m_data->sourceLocalPath,
                                            &m_data->targetRemotePath, &m_data->targetLocalPath})
        connect(path->notifier(), &ObservableNotifier::changed, this,
                &MigratePage::withdrawMissingSide);

    // The bar: action, filter rules, then "Preview" and "Migrate".
    // Spaced a little tighter than the page, so that the label fits beside
    // the box at the narrowest window too.
    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    auto* actionLabel = new QLabel(QStringLiteral("Action"), this);
    bar->addWidget(actionLabel);
    m_action = new QComboBox(this);
    actionLabel->setBuddy(m_action);
    m_action->setPlaceholderText(QStringLiteral("Select an action"));
    // Takes the width from the minimum length set below instead of from the entries, which keeps
    // the box narrow in a crowded bar.
    m_action->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_action->setMinimumContentsLength(6);
    m_action->addItems(m_data->actions);
    m_action->setAccessibleName(QStringLiteral("Action"));
    m_action->setCurrentText(m_data->selectedAction.value());
    // textActivated fires when the user picks an entry, not when setCurrentText is called, so the
    // update from the state below does not come back here as a new choice.
    connect(m_action, &QComboBox::textActivated, this,
            [this](const QString& action) { m_data->selectedAction.set(action); });
    // Brings the box back to "copy" when clearSelect resets the state after a task has started.
    connect(m_data->selectedAction.notifier(), &ObservableNotifier::changed, this,
            [this] { m_action->setCurrentText(m_data->selectedAction.value()); });
    bar->addWidget(m_action);
    m_explanation = new QLabel(this);
    m_explanation->setObjectName(QStringLiteral("actionExplanation"));
    m_explanation->setWordWrap(true);
    QPalette muted = m_explanation->palette();
    muted.setColor(QPalette::WindowText, Theme::mutedText());
    m_explanation->setPalette(muted);
    auto explain = [this] {
        m_explanation->setText(explanationFor(m_data->selectedAction.value()));
        m_action->setAccessibleDescription(m_explanation->text());
    };
    connect(m_data->selectedAction.notifier(), &ObservableNotifier::changed, this, explain);
    explain();

    auto* filter = new QToolButton(this);
    filter->setIcon(QIcon(glyphPixmap(Glyph::FilterAlt, 20, Theme::toolIcon(), QSize(22, 22))));
    filter->setAccessibleName(QStringLiteral("Filter rules"));
    filter->setToolTip(QStringLiteral("Filter rules"));
    connect(filter, &QToolButton::clicked, this, [this] {
        // The dialog stays open after this handler returns, so its callback holds neither the page
        // nor a strong reference to the state; if the state is gone by then, the rules are
        // dropped.
        std::weak_ptr<MigrateDataState> data = m_data;
        // The mode can be ignored because each rule carries its own sign: "Exclude" with ".jpg"
        // arrives as "- *.jpg". The list replaces the rules in force rather than adding to them,
        // and as the dialog opens empty, confirming it with nothing entered clears them.
        showFilterDialog(this, [data](const QString&, const QStringList& rules) {
            consoleLine(QStringLiteral("选中的结果为 ") + listText(rules));
            if (auto d = data.lock())
                d->filterRules.set(rules);
        });
    });
    bar->addWidget(filter);
    // The rules in force go with every task until the dialog is confirmed
    // again, so they are always in sight.
    m_rulesLabel = new QLabel(this);
    bar->addWidget(m_rulesLabel);
    m_rulesChips = new QWidget(this);
    new FlowLayout(m_rulesChips, 6);
    // The rules take what room is left: a narrow window (the pane's minimal
    // mode starts below 640) clips them rather than refusing to narrow.
    m_rulesLabel->setMinimumWidth(1);
    m_rulesChips->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_rulesChips->setMinimumWidth(1);
    bar->addWidget(m_rulesChips, 1, Qt::AlignVCenter);
    // Clears them without a trip through the dialog; it follows the last
    // chip, so that it reads as belonging to them.
    m_clearRules = new QToolButton(m_rulesChips);
    m_clearRules->setText(QStringLiteral("Clear"));
    m_clearRules->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_clearRules->setAutoRaise(true);
    m_clearRules->setAccessibleName(QStringLiteral("Clear filter rules"));
    m_clearRules->setToolTip(QStringLiteral("Clear filter rules: the next task takes every file"));
    m_clearRules->setFocusPolicy(Qt::StrongFocus);
    connect(m_clearRules, &QToolButton::clicked, this, [this] {
        consoleLine(QStringLiteral("选中的结果为 ") + listText({}));
        // The label and chips are not touched here; refreshRules redraws them through the notifier
        // connected below.
        m_data->filterRules.set({});
    });
    connect(m_data->filterRules.notifier(), &ObservableNotifier::changed, this,
            &MigratePage::refreshRules);
    // Needs the label, the chip area and the clear button to exist already. Rules kept from an
    // earlier visit appear through this call.
    refreshRules();

    m_saveAsPlan = makeButton(QStringLiteral("Save as plan\u2026"), ButtonKind::Secondary, this);
    m_saveAsPlan->setToolTip(QStringLiteral("Runs this transfer on a schedule"));
    m_saveAsPlan->hide(); // offered where the page was given the plan service
    connect(m_saveAsPlan, &QPushButton::clicked, this, [this] { saveAsPlan(); });
    auto* previewButton = makeButton(QStringLiteral("Preview"), ButtonKind::Secondary, this);
    previewButton->setToolTip(
        QStringLiteral("Lists what this transfer would copy, move and delete, changing nothing"));
    connect(previewButton, &QPushButton::clicked, this, &MigratePage::preview);
    bar->addWidget(previewButton);
    auto* migrate = makeButton(QStringLiteral("Migrate"), ButtonKind::Primary, this);
    migrate->setFixedWidth(150);
    connect(migrate, &QPushButton::clicked, this, &MigratePage::migrate);
    bar->addWidget(migrate);
    auto* controls = new QVBoxLayout;
    controls->setSpacing(4);
    controls->addLayout(bar);
    // Under the bar, beside what the action does: the bar itself is full
    // at the narrowest window.
    auto* below = new QHBoxLayout;
    below->addWidget(m_explanation, 1);
    below->addWidget(m_saveAsPlan, 0, Qt::AlignTop);
    controls->addLayout(below);
    column->addLayout(controls);
}

MigratePage::MigratePage(const Services& services, QWidget* parent)
    : MigratePage(services.remotes, services.tasks, parent) {
    // The delegated constructor has finished by now, so m_saveAsPlan exists. A page built through
    // the other constructor has no plan services and keeps the button hidden.
    m_plans = services.plans;
    m_repositories = services.repositories;
    m_saveAsPlan->show();
}

PlanDialog* MigratePage::saveAsPlan() {
    // The task serves only as a source of values and is never started. A missing side is reported
    // in the bar; missing plan services, checked next, just yield null.
    const std::shared_ptr<CloudTask> task = taskFromChoices();
    if (!task) {
        showMissingSide();
        return nullptr;
    }
    if (!m_plans || !m_repositories)
        return nullptr;
    // The job exactly as the task "Migrate" would start now.
    Plan draft;
    draft.kind = Plan::Kind::Transfer;
    draft.source = task->src;
    draft.target = task->dest;
    draft.transferType = task->type;
    draft.filters = task->filters;
    draft.schedule.kind = PlanSchedule::Kind::Daily;
    // Comes last because the name is proposed from the draft, whose fields must be filled by then.
    draft.name = proposedPlanName(draft, {});
    return openPlanDialogFromPage(this, m_bar, *m_plans, *m_repositories, draft);
}

QStringList MigratePage::activeRuleTexts() const {
    return m_data->filterRules.value();
}

void MigratePage::refreshRules() {
    const QStringList rules = m_data->filterRules.value();
    // No rules give "No filter rules", one gives "1 filter rule:", three give "3 filter rules:".
    m_rulesLabel->setText(rules.isEmpty() ? QStringLiteral("No filter rules")
                                          : QStringLiteral("%1 filter rule%2:")
                                                .arg(rules.size())
                                                .arg(rules.size() == 1 ? "" : "s"));
    // Rules in force are what a person must not miss: in the strong text.
    QFont labelFont = m_rulesLabel->font();
    labelFont.setWeight(rules.isEmpty() ? QFont::Normal : QFont::DemiBold);
    m_rulesLabel->setFont(labelFont);
    QLayout* chips = m_rulesChips->layout();
    // takeAt hands over the layout item, and deleting an item does not delete its widget, so the
    // two are freed separately. The clear button is spared because it is reused for the life of
    // the page: deleting it would leave m_clearRules dangling, and a click on it is one of the
    // ways to get here.
    while (QLayoutItem* item = chips->takeAt(0)) {
        if (item->widget() != m_clearRules)
            delete item->widget();
        delete item;
    }
    for (const QString& rule : rules) {
        auto* chip = new QLabel(rule, m_rulesChips);
        chip->setStyleSheet(
            QStringLiteral("QLabel { background: %1; border-radius: 10px; padding: 2px 8px; }")
                .arg(Theme::css(Theme::ruleChipBackground())));
        chip->setAccessibleName(QStringLiteral("Filter rule ") + rule);
        chips->addWidget(chip);
        // A child added to a parent that is already visible starts out hidden.
        chip->show();
    }
    // The loop above took the button's old layout item too, so adding it again places it once,
    // after the last chip.
    chips->addWidget(m_clearRules);
    m_clearRules->setVisible(!rules.isEmpty());
}

void MigratePage::showSuccess(bool shown) {
    if (!shown) {
        m_bar->dismiss();
        return;
    }
    m_bar->say(MessageBar::Kind::Success, QStringLiteral("Task Created"),
               QStringLiteral("Your migration task has been successfully created."));
    m_bar->addShowInTasks();
}

namespace {
// Shared by the two methods below, so that the text withdrawn is exactly the text that was shown.
const QString kMissingSide = QStringLiteral("Please select both a source and a target directory.");
} // namespace

void MigratePage::showMissingSide() {
    m_bar->say(MessageBar::Kind::Error, kMissingSide);
}

void MigratePage::withdrawMissingSide() {
    // Runs on a change to any of the four paths; with one side still empty the message stays.
    if (!m_source->location().isEmpty() && !m_target->location().isEmpty())
        m_bar->withdraw(kMissingSide);
}

std::shared_ptr<CloudTask> MigratePage::taskFromChoices() const {
    const QString action = m_data->selectedAction.value();
    // Copy is 0, move is 1 and whatever is left, sync among them, is 2. migrate() relies on 0
    // being copy, and saveAsPlan passes the number on to the plan.
    const int64_t type = action == QLatin1String("copy")   ? 0
                         : action == QLatin1String("move") ? 1
                                                           : 2;
    const QString src = m_source->location();
    const QString dest = m_target->location();
    if (src.isEmpty() || dest.isEmpty())
        return nullptr;
    // Every call makes a new id, so the task shown in a confirmation or preview is a different
    // object from the one createNewTask later builds from the choices as they stand then.
    return std::make_shared<CloudTask>(QUuid::createUuid().toString(QUuid::WithoutBraces), src,
                                       dest, 0, type, m_data->filterRules.value(), Stats{});
}

void MigratePage::createNewTask() {
    std::shared_ptr<CloudTask> task = taskFromChoices();
    if (!task) {
        showMissingSide();
        return;
    }
    // Returning before clearSelect leaves the choices in place, so the user can try again without
    // picking everything anew.
    if (!m_tasks->startTransfer(task))
        return; // the controller has told the user why
    showSuccess(true);
    // Only after the task was accepted. The filter rules are not part of this reset and apply to
    // the next task as well.
    m_data->clearSelect();
}

void MigratePage::migrate() {
    const std::shared_ptr<CloudTask> task = taskFromChoices();
    // Move and sync can delete files and so are confirmed first; copy goes straight on. A missing
    // side also goes to createNewTask, which finds it again and shows the message.
    if (!task || task->type == 0) {
        createNewTask();
        return;
    }
    confirmTransfer(*task);
}

QDialog* MigratePage::confirmTransfer(const CloudTask& task) {
    // The :: picks the free function; without it the name would mean this method. The last
    // callback is createNewTask and not migrate(), which would ask for confirmation a second time.
    return ::confirmTransfer(this, m_tasks, task,
                             whileAlive(this, std::function<void()>([this] { preview(); })),
                             whileAlive(this, std::function<void()>([this] { createNewTask(); })));
}

void MigratePage::preview() {
    // The preview gets a task built just for it. Nothing is started or cleared unless the callback
    // below runs, and that goes to createNewTask directly, without the confirmation migrate() asks
    // for.
    std::shared_ptr<CloudTask> task = taskFromChoices();
    if (!task) {
        showMissingSide();
        return;
    }
    // Starting from the preview makes the very task "Migrate" would make.
    showTransferPreview(this, m_tasks, *task,
                        whileAlive(this, std::function<void()>([this] { createNewTask(); })));
}
