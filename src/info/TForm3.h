#pragma once

#include "kit/Form.h"

namespace tendelo {

// German help ("Help!"): one read-only memo filling the window.
class TForm3 : public Form {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);
};

} // namespace tendelo
