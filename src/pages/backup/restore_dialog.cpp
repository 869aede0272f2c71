/*
 * Collects a repository password and a target folder, and paints the chosen path in a small box of
 * its own. The dialog judges neither value: "Ok" is passed on as submitted(), the receiver reads
 * password() and target(), and a refusal comes back through sayWrongPassword() or
 * sayTargetProblem(). Each refusal has its own label, cleared by a change to the input it belongs
 * to. The folder arrives later, in the picker's callback.
 */
#include "pages/backup/restore_dialog.h"

#include "components/buttons.h"
#include "components/error_label.h"
#include "components/theme.h"
#include "components/pickers.h"
#include "statekit/guard.h"
#include "utils/console.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

// The target: the chosen folder in a grey frame 300 wide, on at most two
// lines, the second cut with an ellipsis.
class TargetBox : public QWidget {
public:
    explicit TargetBox(QWidget* parent) : QWidget(parent) {
        setFixedWidth(300);
        // Two lines of text, the padding above and below, and one pixel of frame on either side: a
        // line spacing of 17 gives 34 + 16 + 2 = 52.
        setFixedHeight(2 * fontMetrics().lineSpacing() + 2 * kPad + 2);
        // Run once with no path, so that a screen reader hears "none chosen" from the start.
        setText(QString());
    }
    void setText(const QString& text) {
        m_text = text;
        // The painted path may be cut, so the tooltip carries all of it.
        setToolTip(text);
        setAccessibleName(text.isEmpty() ? QStringLiteral("Target folder: none chosen")
                                         : QStringLiteral("Target folder: ") + text);
        update();
    }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::fieldFrame(), 1));
        // Moved in by half a pixel, the 1-pixel pen covers whole pixels; on the bare edge it would
        // blur and be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.setPen(palette().color(QPalette::WindowText));
        const QRect area = rect().adjusted(kPad + 1, kPad + 1, -kPad - 1, -kPad - 1);
        const QStringList lines = twoLines(m_text, area.width());
        // drawText() wants the baseline, hence the ascent on top of each line's offset. No path
        // means no lines, and just the frame is drawn.
        for (int i = 0; i < lines.size(); ++i)
            p.drawText(area.left(),
                       area.top() + i * fontMetrics().lineSpacing() + fontMetrics().ascent(),
                       lines[i]);
    }

private:
    static constexpr int kPad = 8;

    // Paths have few blanks: a line breaks at one where it can, else anywhere.
    QStringList twoLines(const QString& text, int width) const {
        if (text.isEmpty())
            return {};
        // One line is laid out to find where the text breaks; what follows is elided as a single
        // piece, so a third line cannot arise.
        QTextLayout layout(text, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine first = layout.createLine();
        first.setLineWidth(width);
        layout.endLayout();
        const QString head = text.left(first.textLength());
        const QString rest = text.mid(first.textLength());
        if (rest.isEmpty())
            return {head};
        return {head, fontMetrics().elidedText(rest, Qt::ElideRight, width)};
    }

    QString m_text;
};

RestoreDialog::RestoreDialog(QWidget* parent) : Dialog(parent, QStringLiteral("Restore")) {
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_password = new QLineEdit(content);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;")); // •
    m_password->setPlaceholderText(QStringLiteral("Enter repository password"));
    m_password->setAccessibleName(QStringLiteral("Repository password"));
    column->addWidget(m_password);
    // A wrong password is said right under its field.
    m_wrongPassword = new ErrorLabel(content);
    m_wrongPassword->setObjectName(QStringLiteral("passwordProblem"));
    column->addSpacing(4);
    column->addWidget(m_wrongPassword);
    column->addSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_target = new TargetBox(content);
    row->addWidget(m_target);
    auto* choose = makeButton(QStringLiteral("target"), ButtonKind::Secondary, content);
    choose->setAccessibleName(QStringLiteral("Choose target folder"));
    row->addWidget(choose);
    row->addStretch();
    column->addLayout(row);
    // A target that cannot take the files is said under the target.
    m_targetProblem = new ErrorLabel(content);
    m_targetProblem->setObjectName(QStringLiteral("targetProblem"));
    column->addSpacing(8);
    column->addWidget(m_targetProblem);
    body()->addWidget(content, 1);
    // Editing withdraws the complaint at once, as it was about the password as typed before.
    connect(m_password, &QLineEdit::textEdited, m_wrongPassword,
            [this] { m_wrongPassword->say(QString()); });
    connect(choose, &QPushButton::clicked, this, &RestoreDialog::chooseTarget);

    connect(addAction(QStringLiteral("Cancel"), ButtonKind::Secondary), &QPushButton::clicked, this,
            &QDialog::reject);
    // Does not accept the dialog: it has to stay open for a refusal to be shown.
    connect(addAction(QStringLiteral("Ok"), ButtonKind::Primary), &QPushButton::clicked, this,
            &RestoreDialog::submitted);
    m_password->setFocus(Qt::OtherFocusReason);
}

QString RestoreDialog::password() const {
    return m_password->text();
}

QString RestoreDialog::target() const {
    return m_target->text();
}

void RestoreDialog::sayWrongPassword() {
    m_wrongPassword->say(QStringLiteral("Wrong Password!"));
    // Ready to be typed again.
    m_password->selectAll();
    m_password->setFocus(Qt::OtherFocusReason);
}

void RestoreDialog::sayTargetProblem(const QString& problem) {
    m_targetProblem->say(problem);
}

void RestoreDialog::chooseTarget() {
    pickers()->pickFolder(this, whileAlive(this, [this](const QString& path) {
                              // An empty path leaves the earlier target in place, along with any
                              // problem shown under it.
                              if (path.isEmpty())
                                  return;
                              consoleLine(QStringLiteral("选中的目录为 ") + path);
                              m_target->setText(path);
                              // The old problem was about the folder just replaced; the new one is
                              // judged at the next "Ok".
                              m_targetProblem->say(QString());
                          }));
}
