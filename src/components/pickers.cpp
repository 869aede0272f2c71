/*
 * Asks for a folder or files in a Qt dialog that doesn't block, and hands the choice to a
 * callback. Both pick methods share openDialog() and connect the dialog's two endings, chosen and
 * cancelled, to that callback.
 */
#include "components/pickers.h"

#include "statekit/service_locator.h"

#include <QFileDialog>
#include <QPointer>

namespace {

QFileDialog* openDialog(QWidget* parent, QFileDialog::FileMode mode) {
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr);
    // Nobody keeps the dialog: it deletes itself when closed, and its connections and their copies
    // of the callback go with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(mode);
    if (mode == QFileDialog::Directory)
        dialog->setOption(QFileDialog::ShowDirsOnly);
    return dialog;
}

} // namespace

void QtPickers::pickFolder(QWidget* parent, std::function<void(const QString&)> done) {
    QFileDialog* dialog = openDialog(parent, QFileDialog::Directory);
    // One answer, whichever way the dialog ends.
    auto answered = std::make_shared<bool>(false);
    // The flag is shared by both lambdas through the pointer, so a rejection after a choice adds
    // no second, empty answer.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& p) {
        *answered = true;
        done(p);
    });
    QObject::connect(dialog, &QDialog::rejected, dialog, [done, answered] {
        if (!*answered) {
            *answered = true;
            done(QString());
        }
    });
    dialog->open();
}

void QtPickers::pickFiles(QWidget* parent, std::function<void(const QStringList&)> done) {
    QFileDialog* dialog = openDialog(parent, QFileDialog::ExistingFiles);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                     [done, answered](const QStringList& files) {
                         *answered = true;
                         done(files);
                     });
    QObject::connect(dialog, &QDialog::rejected, dialog, [done, answered] {
        if (!*answered) {
            *answered = true;
            done({});
        }
    });
    dialog->open();
}

std::shared_ptr<Pickers> pickers() {
    // Looked up on each call, so pickers registered later still take over from the desktop's.
    if (ServiceLocator::has<Pickers>())
        return ServiceLocator::find<Pickers>();
    static const auto desktop = std::make_shared<QtPickers>();
    return desktop;
}
