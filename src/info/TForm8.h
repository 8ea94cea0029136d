#pragma once

#include "kit/Form.h"

namespace tendelo {

// German FAQ ("F.A.Q."), a tool window: one read-only memo.
class TForm8 : public Form {
    Q_OBJECT
public:
    explicit TForm8(QWidget* parent = nullptr);
};

} // namespace tendelo
