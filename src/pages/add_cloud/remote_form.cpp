/*
 * Builds the fields that fit one provider's kind of sign-in, checks them and hands the values to
 * the remote service. The constructor picks one build method, which fills part of m_fields and
 * leaves the other pointers null; request() later reads the same fields back into a RemoteRequest.
 * submit() runs the checks in order, empty fields, line breaks, then port and name, and goes on to
 * create() or submitOAuth(). Those two raise m_busy or m_waiting, which turn a second submit away
 * until the answer lowers them again. Each change of what is shown ends in refit(), which gives
 * the dialog the new height.
 */
#include "pages/add_cloud/remote_form.h"

#include "components/busy_ring.h"
#include "components/error_label.h"
#include "components/message_bar.h"
#include "components/theme.h"
#include "model/remote_config.h"
#include "utils/console.h"

#include <QAccessible>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kFieldGap = 20;

// Goes into the placeholder of the Host field only, so it is never sent. A key other than ftp and
// sftp gets the local name.
QString exampleHost(const QString& key) {
    if (key == QLatin1String("ftp"))
        return QStringLiteral("ftp.example.com");
    if (key == QLatin1String("sftp"))
        return QStringLiteral("sftp.example.com");
    return QStringLiteral("nas.local");
}

// Fills the Port field as a real value, not a placeholder, so a user who leaves it alone sends it.
// Keys other than ftp and sftp start with 445.
QString defaultPort(const QString& key) {
    if (key == QLatin1String("ftp"))
        return QStringLiteral("21");
    if (key == QLatin1String("sftp"))
        return QStringLiteral("22");
    return QStringLiteral("445");
}

// Takes null for a field the current kind did not build, so that request() can read optional
// fields without asking first.
QString text(const QLineEdit* field) {
    return field ? field->text() : QString();
}

bool hasLineBreak(const QString& value) {
    return value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'));
}

} // namespace

// The message bar and the busy row are made here as children of the form, but enter the layout
// after the switch, so they stand below the fields. m_kind is worked out once from the entry and
// steers the build, request() and submit() alike; a new kind needs a case in both switches.
RemoteForm::RemoteForm(std::shared_ptr<RemoteService> remotes, const QString& key,
                       const ProviderEntry& entry, QWidget* parent)
    : QWidget(parent), m_remotes(std::move(remotes)), m_key(key), m_entry(entry),
      m_kind(getAuthType(entry)), m_layout(new QVBoxLayout(this)), m_message(new MessageBar(this)),
      m_busyRow(new QWidget(this)) {
    m_layout->setContentsMargins(0, 20, 0, 0);
    m_layout->setSpacing(kFieldGap);
    if (!entry.content.isEmpty()) {
        auto* content = new QLabel(entry.content, this);
        content->setWordWrap(true);
        m_layout->addWidget(content);
    }
    switch (m_kind) {
    case AuthType::OAuth:
        buildOAuth();
        break;
    case AuthType::Password:
        buildPassword();
        break;
    case AuthType::SecretKey:
        buildSecret();
        break;
    case AuthType::Ftp:
        buildFtp();
        break;
    case AuthType::S3:
        buildS3();
        break;
    // Providers of kind None share the WebDAV form, and request() groups the two in the same way.
    case AuthType::Webdav:
    case AuthType::None:
        buildWebDav();
        break;
    }

    // Why the last Ok did not go through, when it was not a field's fault.
    m_message->setObjectName(QStringLiteral("formMessage"));
    m_layout->addWidget(m_message);

    auto* busyLayout = new QHBoxLayout(m_busyRow);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    auto* ring = new BusyRing(m_busyRow, accentColor(), 3);
    ring->setFixedSize(20, 20);
    busyLayout->addWidget(ring);
    busyLayout->addWidget(new QLabel(QStringLiteral("Adding the remote…"), m_busyRow), 1);
    m_busyRow->hide();
    m_layout->addWidget(m_busyRow);
}

// Stacks caption, field and problem label in one group, so that the form's spacing falls between
// groups and not inside them. The order of the calls matters: it is the order on screen and the
// order in which findChildren() returns the fields, and so decides which empty field submit()
// calls the first.
QLineEdit* RemoteForm::addField(const QString& caption, const QString& placeholder,
                                const QString& value, bool required, bool secret) {
    auto* group = new QWidget(this);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // A caption over each field: the placeholder is gone once a field holds
    // a value, and a pre-filled "22" says nothing by itself. Required ones
    // carry a star.
    auto* label = new QLabel(required ? caption + QStringLiteral(" *") : caption, group);
    auto* field = new QLineEdit(value, group);
    field->setPlaceholderText(placeholder);
    // The caption without its star. submit() builds its messages from this name, so the field
    // "Port" gives "Port is required."
    field->setAccessibleName(caption);
    if (required)
        field->setAccessibleDescription(QStringLiteral("Required"));
    // A dynamic property, read back by requiredFields(). It is the single mark that makes submit()
    // insist on a value; the star is only for the eye.
    field->setProperty("required", required);
    if (secret)
        field->setEchoMode(QLineEdit::Password);
    label->setBuddy(field);
    column->addWidget(label);
    column->addWidget(field);
    // The field's own problem, right under it.
    auto* problem = new ErrorLabel(group);
    problem->setObjectName(QStringLiteral("fieldProblem"));
    column->addWidget(problem);
    // Ties the field to its label for problemOf(), showProblem() and clearProblems(). A field
    // missing from this table could take the focus but show no text.
    m_problems.insert(field, problem);
    // textEdited comes from the user's typing and not from setText(), so a problem stays until the
    // user changes the field. The label going away alters the height, hence the refit.
    connect(field, &QLineEdit::textEdited, problem, [this, problem] {
        problem->say(QString());
        refit();
    });
    m_layout->addWidget(group);
    return field;
}

// Asks for a name alone, since the account is given in the browser. The waiting box is built now
// but stays hidden until setWaiting(true); for the other kinds m_waitingBox and m_linkLabel remain
// null, which is why their users test them.
void RemoteForm::buildOAuth() {
    m_fields.name =
        addField(QStringLiteral("Name"), QStringLiteral("Enter provider name"), {}, true, false);
    m_waitingBox = new QWidget(this);
    auto* column = new QVBoxLayout(m_waitingBox);
    column->setContentsMargins(0, 0, 0, 0);
    auto* ringBox = new QWidget(m_waitingBox);
    ringBox->setFixedSize(60, 60);
    auto* ring = new BusyRing(ringBox, accentColor(), 4.5);
    // Centres the ring in its box: (60 - 28) / 2 = 16 on each side.
    ring->setGeometry(16, 16, 28, 28);
    column->addWidget(ringBox, 0, Qt::AlignHCenter);
    auto* waiting =
        new QLabel(QStringLiteral("Waiting for authorization to complete"), m_waitingBox);
    waiting->setObjectName(QStringLiteral("waitingText"));
    waiting->setAlignment(Qt::AlignCenter);
    waiting->setWordWrap(true);
    QPalette pal = waiting->palette();
    pal.setColor(QPalette::WindowText, accentColor());
    waiting->setPalette(pal);
    column->addWidget(waiting);
    // rclone tries to open the browser itself; where none opens, this is
    // the address it asks the user to visit.
    m_linkLabel = new QLabel(m_waitingBox);
    m_linkLabel->setWordWrap(true);
    // Qt opens the address itself on a click, so no linkActivated handler is needed. The
    // interaction flags let the link be reached and pressed from the keyboard too.
    m_linkLabel->setOpenExternalLinks(true);
    m_linkLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    m_linkLabel->hide();
    column->addWidget(m_linkLabel);
    m_waitingBox->hide();
    m_layout->addWidget(m_waitingBox);
}

// Has no name field: request() makes the remote's name from the email and the key, so a problem
// with that name is shown under the email.
void RemoteForm::buildPassword() {
    m_fields.user =
        addField(QStringLiteral("Email"), QStringLiteral("Enter  Your Email"), {}, true, false);
    m_fields.password =
        addField(QStringLiteral("Password"), QStringLiteral("Enter Your Password"), {}, true, true);
    // Only this key gets a code field. It is not required, and request() leaves the parameter out
    // when it is empty.
    if (m_key == QLatin1String("protondrive"))
        m_fields.code = addField(QStringLiteral("Two-factor code (optional)"),
                                 QStringLiteral("Enter Your 2FA (optional)"), {}, false, true);
}

void RemoteForm::buildSecret() {
    m_fields.name = addField(QStringLiteral("Name"), QStringLiteral("Enter name"), {}, true, false);
    m_fields.token =
        addField(QStringLiteral("Token"), QStringLiteral("Enter Your Token"), {}, true, true);
}

void RemoteForm::buildFtp() {
    m_fields.name = addField(QStringLiteral("Remote name"), QStringLiteral("Enter provider name"),
                             m_key, true, false);
    m_fields.port = addField(QStringLiteral("Port"), QStringLiteral("Enter port "),
                             defaultPort(m_key), true, false);
    // Merely a hint to on-screen keyboards. Letters can still be typed or pasted, and validate()
    // is what turns them down.
    m_fields.port->setInputMethodHints(Qt::ImhDigitsOnly);
    m_fields.host = addField(QStringLiteral("Host"),
                             QStringLiteral("Enter host to connect (eg: ") + exampleHost(m_key) +
                                 QStringLiteral(") "),
                             {}, true, false);
    m_fields.user = addField(QStringLiteral("Username"),
                             QStringLiteral("Enter your  ") + m_key + QStringLiteral(" username "),
                             {}, true, false);
    m_fields.password = addField(
        QStringLiteral("Password"),
        QStringLiteral("Enter your ") + m_key + QStringLiteral(" password "), {}, true, true);
}

void RemoteForm::buildS3() {
    const bool b2 = m_key == QLatin1String("b2");
    m_fields.name = addField(QStringLiteral("Remote name"), QStringLiteral("Enter provider name"),
                             m_key, true, false);
    // An entry with a list of endpoints gets a combo box with the first one chosen; without a list
    // the user may type one. Just one of endpointChoice and endpoint is set, and request() relies
    // on the other being null.
    if (!m_entry.endpoint.isEmpty()) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(QStringLiteral("endpoint"), row);
        m_fields.endpointChoice = new QComboBox(row);
        m_fields.endpointChoice->setFixedWidth(240);
        m_fields.endpointChoice->addItems(m_entry.endpoint);
        m_fields.endpointChoice->setCurrentIndex(0);
        m_fields.endpointChoice->setAccessibleName(QStringLiteral("Endpoint"));
        label->setBuddy(m_fields.endpointChoice);
        // Writes the choice to the console and stores nothing. request() reads the combo box
        // itself when the form is submitted.
        connect(m_fields.endpointChoice, &QComboBox::textActivated, this,
                [](const QString& endpoint) {
                    consoleLine(QStringLiteral("选中的数据为 ") + endpoint);
                });
        line->addWidget(label);
        line->addStretch();
        line->addWidget(m_fields.endpointChoice);
        m_layout->addWidget(row);
    } else {
        m_fields.endpoint = addField(QStringLiteral("Endpoint (optional)"),
                                     QStringLiteral("endpoint (optional)"), {}, false, false);
    }
    m_fields.region = addField(QStringLiteral("Region (optional)"),
                               QStringLiteral("region (optional)"), {}, false, false);
    // The same two fields serve b2 and the S3 providers under different captions. request() sends
    // them as account and key for b2, and as access_key_id and secret_access_key for the rest.
    m_fields.accessKey = addField(
        b2 ? QStringLiteral("Account ID or application key ID") : QStringLiteral("Access key ID"),
        b2 ? QStringLiteral("Account ID or Application Key ID") : QStringLiteral("access_key_id "),
        {}, true, false);
    m_fields.secretKey =
        addField(b2 ? QStringLiteral("Application key") : QStringLiteral("Secret access key"),
                 b2 ? QStringLiteral("Application Key") : QStringLiteral("secret_access_key"), {},
                 true, true);
}

void RemoteForm::buildWebDav() {
    m_fields.name = addField(QStringLiteral("Remote name"), QStringLiteral("Enter provider name"),
                             m_key, true, false);
    // The address is asked for only when the entry brings none. Otherwise m_fields.url stays null
    // and request() sends the entry's own address.
    if (m_entry.url.isEmpty())
        m_fields.url =
            addField(QStringLiteral("URL"), QStringLiteral("Enter url "), {}, true, false);
    m_fields.user = addField(QStringLiteral("Username"),
                             QStringLiteral("Enter your  ") + m_key + QStringLiteral(" username "),
                             {}, false, false);
    m_fields.password = addField(
        QStringLiteral("Password"),
        QStringLiteral("Enter your ") + m_key + QStringLiteral(" password "), {}, false, true);
}

// Searches the whole form below this widget, so a field made by addField() is found without being
// listed anywhere else.
QList<QLineEdit*> RemoteForm::requiredFields() const {
    QList<QLineEdit*> out;
    for (QLineEdit* f : findChildren<QLineEdit*>())
        if (f->property("required").toBool())
            out << f;
    return out;
}

// Reads the fields afresh on each call and changes nothing, so validate() and showFailure() may
// call it just to learn the name. It does no checking of its own. Where passwordKey is set, it
// repeats the key under which the password stands in the parameters, so the two must be changed
// together.
RemoteRequest RemoteForm::request() const {
    RemoteRequest r;
    switch (m_kind) {
    case AuthType::OAuth:
        r.name = text(m_fields.name);
        r.type = m_key;
        break;
    case AuthType::Password:
        r.name = text(m_fields.user) + QLatin1Char('-') + m_key;
        r.type = m_key;
        // The parameter names come from the entry by position: user first, password second, code
        // third. value() yields an empty string past the end of the list, so an entry with too few
        // keys does not crash here but sends a nameless parameter.
        r.parameters << std::pair(m_entry.keys.value(0), text(m_fields.user))
                     << std::pair(m_entry.keys.value(1), text(m_fields.password));
        r.passwordKey = m_entry.keys.value(1);
        if (m_key == QLatin1String("protondrive") && !text(m_fields.code).isEmpty())
            r.parameters << std::pair(m_entry.keys.value(2), text(m_fields.code));
        if (!m_entry.url.isEmpty())
            r.parameters << std::pair(QStringLiteral("url"), m_entry.url);
        break;
    case AuthType::SecretKey:
        r.name = text(m_fields.name) + QLatin1Char('-') + m_key;
        r.type = m_key;
        r.parameters << std::pair(m_entry.keys.value(0), text(m_fields.token));
        break;
    case AuthType::Ftp:
        r.name = text(m_fields.name);
        r.type = m_key;
        // Host and port lose surrounding spaces, which a paste often brings along. User and
        // password go out as typed, because a space may belong to them.
        r.parameters << std::pair(QStringLiteral("host"), text(m_fields.host).trimmed())
                     << std::pair(QStringLiteral("user"), text(m_fields.user))
                     << std::pair(QStringLiteral("pass"), text(m_fields.password))
                     << std::pair(QStringLiteral("port"), text(m_fields.port).trimmed());
        r.passwordKey = QStringLiteral("pass");
        break;
    case AuthType::S3: {
        r.name = text(m_fields.name);
        QString endpoint = text(m_fields.endpoint).trimmed();
        if (m_fields.endpointChoice && !m_fields.endpointChoice->currentText().isEmpty())
            endpoint = m_fields.endpointChoice->currentText();
        if (m_key == QLatin1String("b2")) {
            r.type = QStringLiteral("b2");
            r.parameters << std::pair(QStringLiteral("account"), text(m_fields.accessKey))
                         << std::pair(QStringLiteral("key"), text(m_fields.secretKey));
        } else {
            r.type = QStringLiteral("s3");
            // rclone knows Amazon as "AWS"; under "aws" it falls back to
            // guesses for an unknown provider. The remote list reads "AWS"
            // back as the key aws.
            r.provider = m_key == QLatin1String("aws") ? QStringLiteral("AWS") : m_key;
            r.parameters << std::pair(QStringLiteral("access_key_id"), text(m_fields.accessKey))
                         << std::pair(QStringLiteral("secret_access_key"), text(m_fields.secretKey))
                         << std::pair(QStringLiteral("endpoint"), endpoint)
                         << std::pair(QStringLiteral("region"), text(m_fields.region).trimmed());
        }
        break;
    }
    case AuthType::Webdav:
    case AuthType::None:
        r.name = text(m_fields.name);
        r.type = QStringLiteral("webdav");
        r.parameters << std::pair(QStringLiteral("url"),
                                  m_fields.url ? text(m_fields.url).trimmed() : m_entry.url)
                     << std::pair(QStringLiteral("user"), text(m_fields.user))
                     << std::pair(QStringLiteral("pass"), text(m_fields.password))
                     << std::pair(QStringLiteral("vendor"), m_key);
        r.passwordKey = QStringLiteral("pass");
        break;
    }
    return r;
}

// The port comes first and its message must go on starting with "The port": submit() looks at
// those words to choose the field to blame. An empty text, "22a", "0" and "70000" all fail; " 22 "
// passes, as it is trimmed. The name is taken from request(), so what is checked is the name that
// would be sent, with its suffix if it has one.
QString RemoteForm::validate() const {
    if (m_fields.port) {
        bool ok = false;
        const int port = text(m_fields.port).trimmed().toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return QStringLiteral("The port must be a number from 1 to 65535.");
    }
    const RemoteRequest r = request();
    if (const QString problem = remoteNameProblem(r.name); !problem.isEmpty())
        return problem;
    return m_remotes->nameTaken(r.name);
}

QString RemoteForm::message() const {
    for (QLineEdit* field : findChildren<QLineEdit*>())
        if (const QString said = problemOf(field); !said.isEmpty())
            return said;
    const QString details = m_message->details();
    return m_message->text() + (details.isEmpty() ? QString() : QLatin1Char('\n') + details);
}

// A field that is not in the table gives a null label, and so the empty string.
QString RemoteForm::problemOf(const QLineEdit* field) const {
    const ErrorLabel* problem = m_problems.value(field);
    return problem ? problem->shown() : QString();
}

void RemoteForm::showFailure(const QString& message) {
    if (message.isEmpty()) {
        m_message->dismiss();
        refit();
        return;
    }
    // What failed and where in words; the tool's own lines behind Details.
    const QString name = m_fields.name ? text(m_fields.name).trimmed() : request().name;
    // Both values go into one arg() call, so a name that itself contains "%2" is not filled in a
    // second time.
    m_message->say(
        MessageBar::Kind::Error, QStringLiteral("The remote could not be added."),
        QStringLiteral("Adding \u201C%1\u201D (%2) did not go through.").arg(name, m_entry.name));
    // Goes through submit() again and so reads and checks the fields as they are by then. m_dialog
    // is a QPointer and turns null if the dialog has been destroyed, which finish() allows for.
    m_message->addAction(QStringLiteral("Retry"), [this] { submit(m_dialog); });
    m_message->addAction(QStringLiteral("Edit"), [this] {
        m_message->dismiss();
        refit();
        for (QLineEdit* field : findChildren<QLineEdit*>())
            if (field->isEnabled()) {
                field->setFocus(Qt::OtherFocusReason);
                field->selectAll();
                return;
            }
    });
    m_message->setDetails(message);
    refit();
}

void RemoteForm::showProblem(QLineEdit* field, const QString& text) {
    if (ErrorLabel* problem = m_problems.value(field))
        problem->say(text);
    field->setFocus(Qt::OtherFocusReason);
    refit();
}

void RemoteForm::clearProblems() {
    for (ErrorLabel* problem : std::as_const(m_problems))
        problem->say(QString());
}

// Sets the flag that submit() tests as well as the row the user sees, so the two cannot drift
// apart.
void RemoteForm::setBusy(bool busy) {
    m_busy = busy;
    m_busyRow->setVisible(busy);
    refit();
}

void RemoteForm::refit() {
    // The dialog was sized for the fields alone; a message, the busy row or
    // the waiting ring needs more room, never overlap.
    QWidget* dialog = window();
    // Nothing to resize while the form is itself the window or sits in a window without a layout.
    if (!dialog || dialog == this || !dialog->layout())
        return;
    // Showing or hiding a child only schedules a new layout. Without activating it now, the sizes
    // asked for next would still be those from before the change.
    dialog->layout()->activate();
    // Wrapped labels grow taller as the dialog gets narrower, so the height is asked for at the
    // present width where the layout supports that.
    const int wanted = dialog->hasHeightForWidth() ? dialog->heightForWidth(dialog->width())
                                                   : dialog->sizeHint().height();
    // Back down as well once a message has gone, so that no gap stays.
    dialog->resize(dialog->width(), std::min(std::max(wanted, dialog->minimumSizeHint().height()),
                                             dialog->maximumHeight()));
}

void RemoteForm::setWaiting(bool waiting) {
    m_waiting = waiting;
    if (m_waitingBox)
        m_waitingBox->setVisible(waiting);
    // Hides the address of the sign-in that has ended, so that the next one does not open with it
    // still on show.
    if (!waiting && m_linkLabel)
        m_linkLabel->hide();
    refit();
}

void RemoteForm::submit(QDialog* dialog) {
    consoleLine(QStringLiteral("添加开始 ") + m_entry.name + QStringLiteral(" 类型是 ") + m_key);
    // Comes before anything is cleared or stored, so a second Ok during a submit leaves the
    // messages and m_dialog untouched.
    if (m_busy || m_waiting)
        return;
    m_dialog = dialog;
    clearProblems();
    showFailure(QString());
    // Every required field left empty says so under it; the keyboard goes to
    // the first.
    QLineEdit* firstEmpty = nullptr;
    for (QLineEdit* field : requiredFields()) {
        if (!field->text().trimmed().isEmpty())
            continue;
        if (ErrorLabel* problem = m_problems.value(field))
            problem->say(field->accessibleName() + QStringLiteral(" is required."));
        if (!firstEmpty)
            firstEmpty = field;
    }
    if (firstEmpty) {
        // The text is already in place; this call passes it in again to move the keyboard there
        // and refit the dialog once for all the labels set above.
        showProblem(firstEmpty, problemOf(firstEmpty));
        return;
    }
    // A secret is one line: rclone keeps only the first of several, and a
    // pasted key or password that picked up a line break would be stored cut.
    for (QLineEdit* field : findChildren<QLineEdit*>()) {
        // The echo mode tells the secrets apart: addField() sets it for passwords, tokens, secret
        // keys and the two-factor code.
        if (field->echoMode() != QLineEdit::Password || !hasLineBreak(field->text()))
            continue;
        showProblem(field, field->accessibleName() +
                               QStringLiteral(" has a line break in it. It must be one "
                                              "line: take the line break out."));
        return;
    }
    if (const QString problem = validate(); !problem.isEmpty()) {
        // The port's own problem, else one of the name the remote would get.
        const bool portFault = m_fields.port && problem.startsWith(QLatin1String("The port"));
        QLineEdit* field = portFault       ? m_fields.port
                           : m_fields.name ? m_fields.name
                                           : m_fields.user;
        if (field)
            showProblem(field, problem);
        else
            showFailure(problem);
        return;
    }
    if (m_kind == AuthType::OAuth)
        submitOAuth(dialog);
    else
        create(dialog, request());
}

void RemoteForm::create(QDialog* dialog, const RemoteRequest& request) {
    // Raised before the call, so that an answer arriving at once finds the flag set and can lower
    // it.
    setBusy(true);
    // The dialog may be destroyed before the answer comes; the pointer is then null and finish()
    // skips accept().
    QPointer<QDialog> guardDialog(dialog);
    m_remotes->create(request, this, [this, guardDialog](const Result<void>& created) {
        finish(guardDialog, created.error());
    });
}

// An empty error means success. The busy state ends first in both cases, as Retry would otherwise
// be turned away by submit().
void RemoteForm::finish(QDialog* dialog, const QString& error) {
    setBusy(false);
    if (!error.isEmpty()) {
        showFailure(error);
        return;
    }
    consoleLine(QStringLiteral("添加完毕"));
    if (dialog)
        dialog->accept();
}

// Waiting starts before signIn() is called, because the callbacks take m_waiting as the sign that
// this attempt is still on. They hold QPointers, since form and dialog may both be gone by the
// time the browser step ends.
void RemoteForm::submitOAuth(QDialog* dialog) {
    const QString name = text(m_fields.name);
    setWaiting(true);
    consoleLine(QStringLiteral("用户输入的名称是 ") + name);
    QPointer<RemoteForm> form(this);
    QPointer<QDialog> guardDialog(dialog);
    RemoteService::SignIn signIn;
    // Cancelled while the remote list was being read: nothing starts.
    signIn.wanted = [form] { return form && form->m_waiting; };
    signIn.link = [form](const QString& link) {
        if (!form || !form->m_linkLabel)
            return;
        // Escaping turns "?a=1&b=2" into "?a=1&amp;b=2" and keeps a quote in the address from
        // ending the href early.
        form->m_linkLabel->setText(
            QStringLiteral("If no browser opened, open <a href=\"%1\">this sign-in page</a>.")
                .arg(link.toHtmlEscaped()));
        form->m_linkLabel->setAccessibleName(QStringLiteral("Open this sign-in page"));
        form->m_linkLabel->show();
        form->refit();
    };
    signIn.completed = [form, guardDialog] {
        // A dialog the user has closed in the meantime is left alone. The form is tested after
        // accept(), not before, because closing the dialog may take the form with it.
        if (guardDialog && guardDialog->isVisible())
            guardDialog->accept();
        consoleLine(QStringLiteral("添加完毕"));
        if (form)
            form->setWaiting(false);
    };
    // A dialog still waiting says why the sign-in did not go through.
    signIn.finished = [form, guardDialog](const Result<void>& result) {
        // After completed or cancel() the flag is already down, so a late result neither closes
        // the dialog again nor shows an error for a sign-in the user gave up.
        if (!form || !form->m_waiting)
            return;
        form->setWaiting(false);
        if (result) {
            consoleLine(QStringLiteral("添加完毕"));
            if (guardDialog)
                guardDialog->accept();
            return;
        }
        form->showFailure(result.error());
    };
    m_remotes->signIn(name, m_key, this, std::move(signIn));
}

// Calls the service even if this form is not waiting, so a sign-in left over from an earlier
// dialog ends too. Lowering m_waiting then makes the wanted and finished callbacks answer no.
void RemoteForm::cancel() {
    m_remotes->stopSignIn();
    setWaiting(false);
}
