#pragma once

#include "kit/Form.h"

namespace tendelo {

// German manual ("Anleitung"): a read-only memo in a group box.
class TForm6 : public Form {
    Q_OBJECT
public:
    explicit TForm6(QWidget* parent = nullptr);
};

} // namespace tendelo
