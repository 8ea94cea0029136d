#pragma once

#include "addons/UpdateCheck.h"
#include "kit/Form.h"

#include <functional>

class QGroupBox;
class QLabel;
class QPushButton;

// The update check window: compares the built-in version with the one published on the home
// site and offers to fetch the archive of a different one into the program directory.
class TForm9 : public tendelo::Form {
    Q_OBJECT
public:
    static constexpr int OuterWidth = 212;   // frame included
    static constexpr int OuterHeight = 205;

    explicit TForm9(QWidget* parent = nullptr);

    // Host[:port] of the version file's and the archive's server, instead of the built-in ones.
    void setSitesForTesting(const QString& homeSite, const QString& archiveSite);
    void setLimitsForTesting(const tendelo::DownloadLimits& versionFile, const tendelo::DownloadLimits& archive);

    // A transfer (or the boxes that follow it) is under way; both buttons are disabled meanwhile.
    bool isBusy() const { return busy_; }

protected:
    // The outer size includes the frame: the client shrinks by it once the window manager tells it.
    void frameKnown(const QMargins& frame) override;
    // Closing the window calls off a transfer under way; it ends quietly, with no box after it.
    // Minimising it does not.
    void hideEvent(QHideEvent* event) override;

private:
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void versionFileFetched(const tendelo::DownloadResult& fetched, const QString& temp);
    void archiveFetched(const tendelo::DownloadResult& fetched);
    // Starts a transfer; the handler goes on in `then` once it is done, from the event loop. Both
    // buttons stay disabled until then has returned, the boxes it shows included.
    void begin(tendelo::Transfer* transfer, std::function<void(const tendelo::DownloadResult&)> then);
    void setBusy(bool busy);

    QGroupBox* GroupBox2;
    QPushButton* Button1;
    QGroupBox* GroupBox3;
    QLabel* your;
    QGroupBox* GroupBox4;
    QLabel* act;
    QLabel* Label1;
    QGroupBox* GroupBox1;
    QPushButton* Button2;

    tendelo::UpdateCheck check_;
    tendelo::Transfer* transfer_ = nullptr; // the transfer under way, if any
    bool busy_ = false;
};
