#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace tendelo {

// The three boxes of the program, all modal and centred on the screen. Their texts can carry paths
// and other text from outside, so they are always shown as plain text, never as markup. Tests
// install a responder instead of a person: every box is then recorded and answered, not shown.
class MessageBoxes {
public:
    enum class Kind { Notice, Question, Error };
    struct Box {
        Kind kind;
        QString text;
    };

    // Caption "Ten.delo 1.8b", no icon, one "OK" that answers Enter and Esc.
    static void notice(const QString& text);
    // Caption "Confirm", question icon, "&Yes" (default) and "&No" (Esc); closing counts as no.
    static bool question(const QString& text);
    // Caption "Ten.delo 1.8b", error icon, "OK"; a full stop is added as withFullStop() says.
    // While a box with the same text is open, a second one is not stacked on it.
    static void error(const QString& failureText);

    // How an error box reaches the user.
    enum class ErrorDelivery {
        // Shown without holding the caller: the failed handler returns at once and its timer goes
        // on ticking while the box waits for OK. The default while the event loop runs.
        Shown,
        // Shown and waited for: after the event loop has ended nothing else would keep it up.
        Waited,
        // Written to standard error: nobody is there to answer (an end asked by a signal, the
        // display gone).
        Printed,
    };
    static void setErrorDelivery(ErrorDelivery delivery);
    static ErrorDelivery errorDelivery();

    // The responder's result answers a question (true = Yes); it is ignored for the other kinds.
    // An empty function restores the real boxes.
    static void setResponderForTesting(std::function<bool(const Box&)> responder);

    // Where every notice and error box is also reported (the program hands its journal here),
    // before it is shown. An empty function: nowhere.
    static void setWitness(std::function<void(Kind kind, const QString& text)> witness);
};

// The failure text as the error box shows it: a full stop is added when the last character sorts
// after "." in character-code order.
QString withFullStop(const QString& text);

// The application-wide error handler. Every entry point from Qt into our code runs through it:
// Qt never sees an exception; the failure ends the handler and is shown in the error box.
template <class F>
void guarded(F&& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& e) {
        MessageBoxes::error(QString::fromUtf8(e.what()));
    } catch (...) {
        MessageBoxes::error(QStringLiteral("Unexpected failure"));
    }
}

} // namespace tendelo
