#pragma once

// The product's fixed texts and the web endpoints chosen at build time.
namespace tendelo::product {

inline constexpr char AppTitle[] = "Ten.delo 1.8b";     // caption of every message box
inline constexpr char Version[] = "1.8b";
inline constexpr char Build[] = "1.862b";
inline constexpr char StripCaption[] = "Tendelo 1.8b";
inline constexpr char TrayHint[] = "Tendelo v1.8b - running -";

inline constexpr char HomeSite[] = TENDELO_HOME_SITE;
inline constexpr char ArchiveSite[] = TENDELO_ARCHIVE_SITE;
inline constexpr char DonationAccount[] = TENDELO_DONATION_ACCOUNT;

} // namespace tendelo::product
