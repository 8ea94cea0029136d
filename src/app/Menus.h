#pragma once

#include <QString>

#include <vector>

class QMenu;
class QMenuBar;
class QObject;

namespace tendelo {

// One entry of a menu tree: a command (with its handler's name), a separator (caption "-") or a
// submenu (with children).
struct MenuEntry {
    const char* caption;
    const char* name;
    const char* handler = nullptr;
    std::vector<MenuEntry> children = {};
};

// The strip's menu bar and the tray icon's pop-up menu.
const std::vector<MenuEntry>& mainMenuTree();
const std::vector<MenuEntry>& popupMenuTree();

// Builds the menus. Each command action carries its handler's name in the property "handler" and
// its caption in "caption"; every action and submenu is named after the entry.
void buildMenuBar(QMenuBar* bar, const std::vector<MenuEntry>& tree);
void buildMenu(QMenu* menu, const std::vector<MenuEntry>& tree);

// Gives every caption without "&" an accelerator letter or digit of its own caption, distinct
// within its list where the captions allow; explicit ones are kept.
std::vector<QString> withAccelerators(const std::vector<QString>& captions);

} // namespace tendelo
