#include "addons/UpdateCheck.h"

#include "platform/profile/ProfileFile.h"
#include "platform/system/Product.h"
#include "platform/system/ProgramDir.h"

#include <QDir>

namespace tendelo {

namespace {
DownloadLimits versionFileDefaults()
{
    DownloadLimits l;
    l.maxBytes = 64 * 1024; // a few lines of profile text
    return l;
}

DownloadLimits archiveDefaults()
{
    DownloadLimits l;
    // Room for an archive over a slow line; the stall limit catches a dead server much sooner.
    l.totalMs = 10 * 60 * 1000;
    l.stallMs = 30000;
    // The qint64 factor makes the whole product 64-bit, so a larger limit cannot overflow int.
    l.maxBytes = qint64(512) * 1024 * 1024;
    return l;
}

QUrl siteUrl(const QString& site, const char* path)
{
    // The site is pasted in unparsed, which lets "host:8080" carry its port; the path must begin
    // with a slash or it would run into the host.
    return QUrl(QStringLiteral("http://") + site + QLatin1String(path));
}
} // namespace

UpdateCheck::UpdateCheck()
    : homeSite_(QString::fromLatin1(product::HomeSite)),
      archiveSite_(QString::fromLatin1(product::ArchiveSite)),
      versionLimits_(versionFileDefaults()),
      archiveLimits_(archiveDefaults())
{
}

void UpdateCheck::setSites(const QString& homeSite, const QString& archiveSite)
{
    homeSite_ = homeSite;
    archiveSite_ = archiveSite;
}

void UpdateCheck::setLimits(const DownloadLimits& versionFile, const DownloadLimits& archive)
{
    versionLimits_ = versionFile;
    archiveLimits_ = archive;
}

QUrl UpdateCheck::versionFileUrl() const
{
    return siteUrl(homeSite_, VersionFilePath);
}

QUrl UpdateCheck::archiveUrl() const
{
    return siteUrl(archiveSite_, ArchivePath);
}

QString UpdateCheck::tempFilePath()
{
    return QDir::currentPath() + QLatin1Char('/') + QLatin1String(TempFileName);
}

QString UpdateCheck::archiveTarget()
{
    return programFileToWrite(QLatin1String(ArchiveFileName));
}

QString UpdateCheck::readPublishedVersion(const QString& path)
{
    // The fallback is ordinary text, so TForm9 shows "error" as the new version and, as it differs
    // from the built-in one, offers the download.
    return ProfileFile(path).read(QStringLiteral("Versionsinfo"), QStringLiteral("Aktuell"),
                                  QString::fromLatin1(NotFound));
}

Transfer* UpdateCheck::versionFileTransfer(const QString& target, QObject* parent) const
{
    return new Transfer(versionFileUrl(), target, versionLimits_, parent);
}

Transfer* UpdateCheck::archiveTransfer(const QString& target, QObject* parent) const
{
    return new Transfer(archiveUrl(), target, archiveLimits_, parent);
}

} // namespace tendelo
