/*
 * Holds the two menu trees as data and turns such a tree into Qt menus. buildMenuBar() and
 * buildMenu() both hand their widget's calls to fill(), which creates one list of entries and
 * calls buildMenu() again for each submenu, so the nesting of the data becomes that of the menus.
 * Nothing is connected here: TForm1 reads the "handler" property of the finished actions and looks
 * the name up in its own table.
 */
#include "app/Menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSet>

namespace tendelo {

const std::vector<MenuEntry>& mainMenuTree()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. A handler name must match its key in TForm1::buildHandlers() exactly; runHandler()
    // passes over an unknown one without a message.
    static const std::vector<MenuEntry> tree = {
        {"&File", "Progr1", nullptr, {
            {"Settings", "Settings1", nullptr, {
                {"Application", "ffnen1", "ffnen1Click"},
                {"-", "N3"},
                {"Alpha", "Alpha1", nullptr, {
                    {"high", "high1", "high1Click"},
                    {"middel", "middel1", "middel1Click"},
                    {"low", "low1", "low1Click"},
                    {"extra-low", "extralow1", "extralow1Click"},
                }},
            }},
            {"-", "N15"},
            {"-", "N7"},
            {"minimize", "minimize1", "minimize1Click"},
            {"-", "N2"},
            {"exit", "exit1", "exit1Click"},
        }},
        {"Add-On", "AddOn1", nullptr, {
            {"Last Restart", "RestartLog1", "RestartLog1Click"},
            {"-", "N16"},
            {"Log-File", "LogFile1", nullptr, {
                {"Show Log-File", "ShowLogFile1", "ShowLogFile1Click"},
                {"-", "N13"},
                {"Delete Log-File", "DeleteLogFile1", "DeleteLogFile1Click"},
            }},
            {"-", "N11"},
            {"Update-Check", "UpdateCheck1", "UpdateCheck1Click"},
            {"-", "N17"},
            {"Windows-Uptime", "Uptime1", "Uptime1Click"},
        }},
        {"?", "Donate1", nullptr, {
            {"Help!", "Help1", nullptr, {
                {"Anleitung (german only)", "AnleitungManual1", "AnleitungManual1Click"},
                {"-", "N4"},
                {"F.A.Q. (german only)", "FAQgermanonly1", "FAQgermanonly1Click"},
                {"-", "N5"},
                {"Help! (german)", "Hilfe1", "Hilfe1Click"},
                {"Help! (english)", "Helpenglishonly1", "Helpenglishonly1Click"},
                {"-", "N6"},
            }},
            {"DONATE!", "DONATE2", nullptr, {
                {"PayPal", "PayPal1", "PayPal1Click"},
                {"Send a Beer!", "SendaBeer1", "SendaBeer1Click"},
            }},
            {"-", "N1"},
            {"Tendelo-Homepage", "TendeloHomepage1", "TendeloHomepage1Click"},
            {"-", "N12"},
            {"About", "About1", "About1Click"},
        }},
    };
    return tree;
}

const std::vector<MenuEntry>& popupMenuTree()
{
    // Entries that look like the main menu's can act differently: Exit2Click closes the strip,
    // which asks first, where exit1Click ends without asking; UpdateCheck2Click opens modelessly,
    // UpdateCheck1Click modally. The entry middel2 uses middle1Click, the spelling TForm1
    // registers.
    static const std::vector<MenuEntry> tree = {
        {"Settings", "Settings2", nullptr, {
            {"Alpha", "Alpha2", nullptr, {
                {"high", "high2", "high2Click"},
                {"middel", "middel2", "middle1Click"},
                {"low", "low2", "low2Click"},
                {"extra-low", "extralow2", "extralow2Click"},
            }},
            {"-", "N8"},
            {"Application", "Application1", "Application1Click"},
        }},
        {"Add-On", "AddOn2", nullptr, {
            {"Windows-Uptime", "WindowsUptime1", "WindowsUptime1Click"},
            {"-", "N10"},
            {"Update-Check", "UpdateCheck2", "UpdateCheck2Click"},
        }},
        {"Window", "Window1", nullptr, {
            {"maximize", "maximize1", "maximize1Click"},
            {"minimize", "minimize2", "minimize2Click"},
        }},
        {"Log-File", "LogFile2", nullptr, {
            {"Show Log-File", "ShowLogFile2", "ShowLogFile2Click"},
            {"-", "N14"},
            {"Delete Log-File", "DeleteLogFile2", "DeleteLogFile2Click"},
        }},
        {"Last Restart", "RestartLog2", "RestartLog2Click"},
        {"-", "N9"},
        {"Exit", "Exit2", "Exit2Click"},
    };
    return tree;
}

std::vector<QString> withAccelerators(const std::vector<QString>& captions)
{
    // Explicit letters of the whole list are gathered first, so that an earlier caption cannot
    // take one that a later caption claims. Upper case makes "s" and "S" count as the same key.
    QSet<QChar> used;
    for (const QString& c : captions) {
        const qsizetype amp = c.indexOf(QLatin1Char('&'));
        if (amp >= 0 && amp + 1 < c.size())
            used.insert(c[amp + 1].toUpper());
    }
    std::vector<QString> out;
    out.reserve(captions.size());
    // Each pass pushes exactly one caption, because fill() pairs the results with the entries by
    // index.
    for (const QString& c : captions) {
        if (c == QLatin1String("-") || c.contains(QLatin1Char('&'))) {
            out.push_back(c);
            continue;
        }
        qsizetype pick = -1;
        // In the pop-up's top list S, A, W and L are taken when "Last Restart" comes: L, a and s
        // are skipped, and it becomes "Las&t Restart".
        for (qsizetype i = 0; i < c.size() && pick < 0; ++i) {
            if (c[i].isLetterOrNumber() && !used.contains(c[i].toUpper()))
                pick = i;
        }
        // A caption without a letter or digit, such as "?", ends here too.
        if (pick < 0) {
            out.push_back(c); // every letter taken: no accelerator rather than a clash
            continue;
        }
        used.insert(c[pick].toUpper());
        out.push_back(c.left(pick) + QLatin1Char('&') + c.mid(pick));
    }
    return out;
}

namespace {

// A template over three callables, since QMenu and QMenuBar share no base class that offers
// addMenu() and addSeparator(). Accelerators are distinct within one list only; another level may
// use the same letter again.
template <class AddMenu, class AddAction, class AddSeparator>
void fill(const std::vector<MenuEntry>& tree, AddMenu addMenu, AddAction addAction, AddSeparator addSeparator)
{
    std::vector<QString> captions;
    for (const MenuEntry& e : tree)
        captions.push_back(QString::fromLatin1(e.caption));
    const std::vector<QString> shown = withAccelerators(captions);

    for (std::size_t i = 0; i < tree.size(); ++i) {
        const MenuEntry& e = tree[i];
        QAction* action = nullptr;
        if (!e.children.empty()) {
            QMenu* sub = addMenu(shown[i]);
            sub->setObjectName(QLatin1String(e.name));
            buildMenu(sub, e.children);
            // The submenu's own action gets a name and caption below but no handler, so TForm1
            // leaves it unconnected.
            action = sub->menuAction();
        } else if (captions[i] == QLatin1String("-")) {
            action = addSeparator();
        } else {
            action = addAction(shown[i]);
            action->setProperty("handler", QLatin1String(e.handler));
        }
        action->setObjectName(QLatin1String(e.name));
        action->setProperty("caption", captions[i]);
    }
}

} // namespace

void buildMenuBar(QMenuBar* bar, const std::vector<MenuEntry>& tree)
{
    fill(tree,
         [bar](const QString& t) { return bar->addMenu(t); },
         [bar](const QString& t) { return bar->addAction(t); },
         [bar] { return bar->addSeparator(); });
}

void buildMenu(QMenu* menu, const std::vector<MenuEntry>& tree)
{
    menu->setSeparatorsCollapsible(true); // no separator first, last or doubled
    // The trees rely on the collapsing: N15 and N7 stand side by side and show as one line, and
    // N6, last in its list, does not show.
    fill(tree,
         [menu](const QString& t) { return menu->addMenu(t); },
         [menu](const QString& t) { return menu->addAction(t); },
         [menu] { return menu->addSeparator(); });
}

} // namespace tendelo
