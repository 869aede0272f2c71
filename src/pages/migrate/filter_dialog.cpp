#include "pages/migrate/filter_dialog.h"

#include "components/buttons.h"
#include "components/flow_layout.h"
#include "components/glyph_pixmap.h"
#include "components/glyphs.h"
#include "components/theme.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton* iconButton(char32_t glyph, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon(glyphPixmap(glyph, 18, Theme::chipIcon(), QSize(20, 20))));
    button->setAutoRaise(true);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

QString FilterDialog::ruleFor(const QString& mode, const QString& typed) {
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return {};
    return (mode == QLatin1String("Exclude") ? QStringLiteral("- *") : QStringLiteral("+ *")) +
           text;
}

FilterDialog::FilterDialog(OnConfirm onConfirm, QWidget* parent)
    : Dialog(parent, QStringLiteral("选择过滤模式"), Shape::Form),
      m_onConfirm(std::move(onConfirm)) {
    setObjectName(QStringLiteral("FilterDialog"));
    setAccessibleName(QStringLiteral("选择过滤模式"));
    setStyleSheet(QStringLiteral("#FilterDialog { background: %1; border-radius: 8px; }")
                      .arg(Theme::css(Theme::pageBackground())));
    setSpacing(14);
    QVBoxLayout* layout = body();

    auto* modeRow = new QHBoxLayout;
    auto* modeLabel = new QLabel(QStringLiteral("模式:"), this);
    m_mode = new QComboBox(this);
    m_mode->addItems({QStringLiteral("Include"), QStringLiteral("Exclude")});
    m_mode->setAccessibleName(QStringLiteral("Filter mode"));
    modeLabel->setBuddy(m_mode);
    connect(m_mode, &QComboBox::currentTextChanged, this,
            [this](const QString& mode) { m_filterMode = mode; });
    modeRow->addWidget(modeLabel);
    modeRow->addWidget(m_mode);
    modeRow->addStretch();
    layout->addLayout(modeRow);

    auto* fieldBlock = new QVBoxLayout;
    fieldBlock->setSpacing(4);
    auto* fieldLabel = new QLabel(QStringLiteral("File Type"), this);
    fieldBlock->addWidget(fieldLabel);
    auto* fieldRow = new QHBoxLayout;
    m_fileTypeField = new QLineEdit(this);
    m_fileTypeField->setPlaceholderText(QStringLiteral("File Type (eg: .jpg)"));
    m_fileTypeField->setAccessibleName(QStringLiteral("File Type"));
    m_fileTypeField->installEventFilter(this);
    fieldLabel->setBuddy(m_fileTypeField);
    auto* add = iconButton(Glyph::Add, QStringLiteral("Add file type"), this);
    connect(add, &QToolButton::clicked, this, &FilterDialog::_addFileType);
    fieldRow->addWidget(m_fileTypeField, 1);
    fieldRow->addWidget(add);
    fieldBlock->addLayout(fieldRow);
    layout->addLayout(fieldBlock);

    m_chips = new QWidget(this);
    m_chips->setAccessibleName(QStringLiteral("Filter rules"));
    new FlowLayout(m_chips, 8);
    layout->addWidget(m_chips);

    // A text button to leave and the filled one to confirm.
    QPushButton* cancel = addAction(QStringLiteral("取消"), ButtonKind::Plain);
    QPushButton* confirm = addAction(QStringLiteral("确定"), ButtonKind::Primary);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &FilterDialog::_confirmSelection);
}

bool FilterDialog::eventFilter(QObject* watched, QEvent* event) {
    // Enter in the field adds nothing and confirms nothing.
    if (watched == m_fileTypeField && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return Dialog::eventFilter(watched, event);
}

void FilterDialog::keyPressEvent(QKeyEvent* event) {
    // Enter acts only on the button the keyboard is on (autoDefault), never on
    // a default that would confirm from anywhere.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !qobject_cast<QPushButton*>(focusWidget())) {
        event->accept();
        return;
    }
    Dialog::keyPressEvent(event);
}

void FilterDialog::_addFileType() {
    const QString rule = ruleFor(m_filterMode, m_fileTypeField->text());
    if (rule.isEmpty() || m_fileTypes.contains(rule))
        return; // the field keeps what was typed
    m_fileTypes.append(rule);
    m_fileTypeField->clear();
    rebuildChips();
}

void FilterDialog::_removeFileType(const QString& rule) {
    if (m_fileTypes.removeOne(rule))
        rebuildChips();
}

void FilterDialog::_confirmSelection() {
    // What is still in the field is meant as a rule too: dropped, an
    // "Include .jpg" typed without the plus would send every file, and a
    // move would take them all.
    _addFileType();
    if (m_onConfirm)
        m_onConfirm(m_filterMode, m_fileTypes);
    accept();
}

void FilterDialog::rebuildChips() {
    QLayout* flow = m_chips->layout();
    while (QLayoutItem* item = flow->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    for (const QString& rule : std::as_const(m_fileTypes)) {
        auto* chip = new QFrame(m_chips);
        chip->setObjectName(QStringLiteral("FilterChip"));
        chip->setStyleSheet(QStringLiteral("#FilterChip { background: %1; border-radius: 12px; }")
                                .arg(Theme::css(Theme::chipBackground())));
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(10, 2, 4, 2);
        row->setSpacing(2);
        auto* text = new QLabel(rule, chip);
        auto* remove = iconButton(Glyph::Close, QStringLiteral("Remove rule ") + rule, chip);
        connect(remove, &QToolButton::clicked, this, [this, rule] { _removeFileType(rule); });
        row->addWidget(text);
        row->addWidget(remove);
        flow->addWidget(chip);
        chip->show(); // at once, not on the next pass of the event loop
    }
    m_chips->updateGeometry();
    fitHeight();
}

void FilterDialog::fitHeight() {
    // As tall as the content at the dialog's width: rows of chips add height,
    // and nothing is spread between the rows of controls.
    QLayout* column = layout();
    column->activate();
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth)
                                                   : column->totalSizeHint().height();
    setFixedSize(kWidth, height);
}

FilterDialog* showFilterDialog(QWidget* context, FilterDialog::OnConfirm onConfirm) {
    QWidget* window = context ? context->window() : nullptr;
    // However it ends (确定, 取消, Escape, the window's close button), it goes.
    auto* dialog = new FilterDialog(std::move(onConfirm), window);
    // As wide as its field and a few chips need, whatever the window's
    // width; more chips wrap into more rows.
    dialog->fitHeight();
    dialog->open();
    return dialog;
}
