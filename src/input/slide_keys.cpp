#include "input/slide_keys.h"

#include "common/errors.h"

namespace sorvanel::input {

std::vector<std::string> slide_keys(KeyLayout layout, const std::string& step) {
    // Page Down and Page Up are what handheld slide clickers send: every slide show program
    // takes them, and a PDF viewer pages with them outside its presentation mode too.
    if (step == "next")
        return {"pagedown"};
    if (step == "prev")
        return {"pageup"};
    // F5 starts the show in PowerPoint, Impress and the PDF viewers of Linux and Windows;
    // Keynote, the Mac's own, plays with Option+Command+P.
    if (step == "start")
        return layout == KeyLayout::Mac ? std::vector<std::string>{"alt", "win", "p"}
                                        : std::vector<std::string>{"f5"};
    if (step == "end")
        return {"esc"};
    // B blacks the screen out in PowerPoint, Impress, Keynote and Google Slides alike.
    if (step == "black")
        return {"b"};
    throw Error(ErrorKind::Value, "etape de presentation inconnue : " + step);
}

} // namespace sorvanel::input
