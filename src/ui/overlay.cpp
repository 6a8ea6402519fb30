#include "ui/overlay.h"

#include "ui/corner.h"
#include "ui/fonts.h"

namespace sorvanel::ui {

QString spaced_code(const std::string& code) {
    const QString text = QString::fromStdString(code);
    if (text.size() <= 3)
        return text;
    return text.left(3) + " " + text.mid(3);
}

QWidget* build_code_overlay(QWidget* root, const Kit& kit, const std::string& code,
                            std::function<void()> close) {
    QWidget* window = corner_window(root, CODE_SIZE, CODE_OPACITY);
    // The title is what screen readers and window lists announce: the code to type.
    window->setWindowTitle("CODE SORVANEL " + spaced_code(code));
    kit.label(window, "CODE SORVANEL", 8, INK2)->move(12, 8);

    QLabel* digits = kit.label(window, spaced_code(code), 26);
    digits->setFont(make_font(kit.digits(), 26));
    digits->adjustSize();
    digits->move(10, 24);

    Link* mark = kit.link(window, "✕", std::move(close));
    mark->move(CODE_SIZE.width() - 6 - mark->width(), 4);

    window->show();
    return window;
}

QWidget* build_closed_notice(QWidget* root, const Kit& kit, std::function<void()> reopen,
                             std::function<void()> close) {
    QWidget* window = corner_window(root, CLOSED_SIZE, CODE_OPACITY);
    window->setWindowTitle("APPAIRAGE BLOQUÉ");
    kit.label(window, "APPAIRAGE BLOQUÉ", 8, ALERT)->move(12, 8);
    kit.label(window, "Trop de codes faux ont été essayés.", 10)->move(12, 24);

    // Over the texts: a user clicking the notice away, maybe brought up by an attacker's
    // phone, only dismisses it. Reopening pairing takes the button that says so.
    auto* anywhere = new Pressable(window, kit.guarded(close));
    anywhere->setGeometry(window->rect());
    kit.button(window, "ROUVRIR L'APPAIRAGE", {10, 4, 10, 4}, std::move(reopen))->move(12, 44);

    Link* mark = kit.link(window, "✕", std::move(close));
    mark->move(CLOSED_SIZE.width() - 6 - mark->width(), 4);

    window->show();
    return window;
}

QWidget* build_toast(QWidget* root, const Kit& kit, const std::string& text) {
    QWidget* window = corner_window(root, TOAST_SIZE, TOAST_OPACITY);
    window->setWindowTitle("SORVANEL " + QString::fromStdString(text));
    kit.label(window, "SORVANEL", 8, INK2)->move(12, 8);
    // One line at its natural width: the window's edge cuts a longer text.
    kit.label(window, QString::fromStdString(text), 10)->move(12, 24);
    window->show();
    return window;
}

} // namespace sorvanel::ui
