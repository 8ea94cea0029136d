#pragma once

#include "kit/Form.h"

namespace tendelo {

class ShellOpen;

// "About": the maker's emblem and banner, both links to the maker's web site, and five labels.
// The window takes the size of its controls.
class TForm14 : public Form {
    Q_OBJECT
public:
    explicit TForm14(ShellOpen& shell, QWidget* parent = nullptr);

private:
    void Image1Click();
    void Image2Click();

    ShellOpen& shell_;
};

} // namespace tendelo
