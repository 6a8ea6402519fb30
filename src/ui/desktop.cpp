#include "ui/desktop.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

namespace sorvanel::ui {

namespace {

bool open_with_default_handler(const std::string& link) {
    // Strict: the link is already escaped and must reach the handler byte for byte.
    return QDesktopServices::openUrl(
        QUrl::fromEncoded(QByteArray::fromStdString(link), QUrl::StrictMode));
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    // On the heap, owned by its parent: the window loop keeps running while the question is
    // asked, and a rebuilt welcome window takes the question away with it (answered "no").
    QPointer<QMessageBox> question = new QMessageBox(QMessageBox::Warning, title, text,
                                                     QMessageBox::Yes | QMessageBox::No, parent);
    question->setDefaultButton(QMessageBox::No);
    question->setWindowModality(Qt::WindowModal);
    const bool yes = question->exec() == QMessageBox::Yes;
    delete question;
    return yes;
}

} // namespace

Desktop system_desktop() {
    return {open_with_default_handler, ask_yes_no};
}

} // namespace sorvanel::ui
