#pragma once

#include <QString>

namespace tendelo {

class ShellOpen;

// The product's page: plain HTTP on the home site, path "/Tendelo" without a trailing slash.
QString productPageUrl();
// The root of the home site, the maker's web site.
QString siteRootUrl();
// The PayPal payment page for the donation account; its keys follow "/xclick/" directly, with no
// question mark, and the account's "@" is written as "%40".
QString payPalUrl();

// Each hands its address to the shell once; a link that cannot be opened changes nothing, so
// the result is not looked at.
void openProductPage(ShellOpen& shell);
void openSiteRoot(ShellOpen& shell);
void openPayPal(ShellOpen& shell);

} // namespace tendelo
