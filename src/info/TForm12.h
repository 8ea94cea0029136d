#pragma once

#include "kit/Form.h"

namespace tendelo {

// Donation window: five pictures of beer and two editable memos. Edits last until the program
// ends and are never stored.
class TForm12 : public Form {
    Q_OBJECT
public:
    explicit TForm12(QWidget* parent = nullptr);
};

} // namespace tendelo
