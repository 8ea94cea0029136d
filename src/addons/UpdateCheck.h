#pragma once

#include "addons/Downloader.h"

#include <QString>
#include <QUrl>

namespace tendelo {

// The window-less half of the update check: where the version file and the archive live, where
// they are stored, and how the published version is read.
class UpdateCheck {
public:
    static constexpr char VersionFilePath[] = "/Tendelo/Tendelo.ucf";
    static constexpr char ArchivePath[] = "/Tendelo.rar";
    static constexpr char TempFileName[] = "TD.u";
    static constexpr char ArchiveFileName[] = "Tendelo.rar";
    static constexpr char NotFound[] = "error";

    // Sites from the build (Product.h).
    UpdateCheck();

    // A site is a host with an optional ":port".
    void setSites(const QString& homeSite, const QString& archiveSite);
    void setLimits(const DownloadLimits& versionFile, const DownloadLimits& archive);

    QUrl versionFileUrl() const;
    QUrl archiveUrl() const;
    const DownloadLimits& versionFileLimits() const { return versionLimits_; }
    const DownloadLimits& archiveLimits() const { return archiveLimits_; }

    // TD.u in the process's current directory, worked out afresh at each call.
    static QString tempFilePath();
    // Tendelo.rar in the program directory.
    static QString archiveTarget();

    // `Aktuell` in `Versionsinfo`, or "error" when the file, section or key is missing.
    static QString readPublishedVersion(const QString& path);

    // Transfers of the version file and the archive, owned by parent and not yet started.
    Transfer* versionFileTransfer(const QString& target, QObject* parent) const;
    Transfer* archiveTransfer(const QString& target, QObject* parent) const;

private:
    QString homeSite_;
    QString archiveSite_;
    DownloadLimits versionLimits_;
    DownloadLimits archiveLimits_;
};

} // namespace tendelo
