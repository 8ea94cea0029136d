#pragma once

#include "kit/Form.h"

namespace tendelo {

// English help ("Help!"): one read-only memo filling the window.
class TForm5 : public Form {
    Q_OBJECT
public:
    explicit TForm5(QWidget* parent = nullptr);
};

} // namespace tendelo
