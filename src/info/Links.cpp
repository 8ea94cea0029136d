/*
 * Builds web addresses from the constants in product and hands each to the caller's ShellOpen;
 * nothing is kept between calls.
 */
#include "info/Links.h"

#include "platform/system/Product.h"
#include "platform/system/ShellOpen.h"

namespace tendelo {

QString productPageUrl()
{
    return QStringLiteral("http://") + QString::fromUtf8(product::HomeSite) + QStringLiteral("/Tendelo");
}

QString siteRootUrl()
{
    return QStringLiteral("http://") + QString::fromUtf8(product::HomeSite) + QStringLiteral("/");
}

QString payPalUrl()
{
    QString account = QString::fromUtf8(product::DonationAccount);
    // Only "@" is replaced, so the account must hold no other character with a meaning in an
    // address, such as "&".
    account.replace(QLatin1Char('@'), QStringLiteral("%40"));
    return QStringLiteral("https://www.paypal.com/xclick/business=") + account
           + QStringLiteral("&no_note=1&tax=0&currency_code=EUR");
}

void openProductPage(ShellOpen& shell)
{
    shell.open(productPageUrl());
}

void openSiteRoot(ShellOpen& shell)
{
    shell.open(siteRootUrl());
}

void openPayPal(ShellOpen& shell)
{
    shell.open(payPalUrl());
}

} // namespace tendelo
