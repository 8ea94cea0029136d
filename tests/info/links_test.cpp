#include "info/Links.h"
#include "platform/system/Product.h"
#include "platform/system/ShellOpen.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace tendelo {
namespace {

struct RecordingShell : ShellOpen {
    QStringList opened;
    bool result = false; // a link ignores the shell's answer, so a refusal must change nothing
    bool open(const QString& target) override
    {
        opened << target;
        return result;
    }
};

const QString home = QString::fromUtf8(product::HomeSite);

TEST(Links, ProductPageAndSiteRoot)
{
    EXPECT_EQ(productPageUrl(), QStringLiteral("http://") + home + QStringLiteral("/Tendelo"));
    EXPECT_EQ(siteRootUrl(), QStringLiteral("http://") + home + QStringLiteral("/"));
    EXPECT_TRUE(productPageUrl().startsWith(siteRootUrl())) << "the product page lies below the root";
}

TEST(Links, PayPalUrlHasNoQuestionMarkAndAnEscapedAccount)
{
    const QString account = QString::fromUtf8(product::DonationAccount);
    const QStringList parts = account.split(QLatin1Char('@'));
    ASSERT_EQ(parts.size(), 2) << "the donation account is an e-mail address";
    EXPECT_EQ(payPalUrl(), QStringLiteral("https://www.paypal.com/xclick/business=") + parts[0]
                               + QStringLiteral("%40") + parts[1]
                               + QStringLiteral("&no_note=1&tax=0&currency_code=EUR"));
    EXPECT_FALSE(payPalUrl().contains(QLatin1Char('?')));
    EXPECT_FALSE(payPalUrl().contains(QLatin1Char('@')));
}

TEST(Links, EachCommandOpensItsAddressOnceWhateverTheShellAnswers)
{
    RecordingShell shell;
    openProductPage(shell);
    openSiteRoot(shell);
    openPayPal(shell);
    shell.result = true;
    openProductPage(shell);
    // Order and count both matter: three entries come from refused calls and the fourth from an
    // accepted one, so a retry after a refusal would show up as an extra entry.
    EXPECT_EQ(shell.opened, (QStringList{productPageUrl(), siteRootUrl(), payPalUrl(), productPageUrl()}));
}

} // namespace
} // namespace tendelo
