/*
 * Implements the tracker on top of the collect SDK. init validates the creation info, loads or
 * resets the stored identity, starts the SDK with a staging file and registers the super
 * properties that go with every record. Each track method validates its record, builds a
 * PropertiesNode from the event fields and the context, and hands it to the SDK queue. Click,
 * view, cashier, share, task, file, order and app-open notification events only pause and count
 * into pending_, while activity, launch, login, payment, uninstall, crash and update events also
 * call flushSynchronous; the destructor makes a last flush attempt. identityLock_ guards the
 * identity, locale override and last user that these methods share.
 */
#include "analytics/tracker/analytics_tracker_impl.h"

#include <windows.h>

#include <thread>

#include "analytics/sdk/sdk.h"
#include "analytics/tracker/environment.h"
#include "analytics/tracker/zt_exception.h"
#include "utils/desktop_user.h"
#include "utils/text.h"

#ifndef LUMAVOX_ANALYTICS_DEFAULT_URL
// Used when neither the creation info nor LUMAVOX_ANALYTICS_URL names an endpoint; a build can
// define the macro first to replace it.
#define LUMAVOX_ANALYTICS_DEFAULT_URL "https://sa.zeltosoft.com/sa?project=pc"
#endif

namespace zelto {
namespace analytics {

using collect::PropertiesNode;
using collect::Sdk;

namespace {

// Passed to ZT_RAISE as the source name of every error raised in this file.
constexpr char kFile[] = "AnalyticsTrackerImpl";
// Sent as $ios_install_source both on the activity event and in the user profile.
constexpr char kInstallSource[] = "android_id=123##imei=1234##mac=123";
// Upper bound on Sdk::Flush calls in one flushSynchronous and in the destructor.
constexpr int kFlushAttempts = 3;

std::string EnvironmentValue(const char* name) {
  char value[2048] = {};
  // The call returns the length without the terminator when the value fits and the needed size
  // when it does not. So n == 0 (unset or empty) and n >= 2048 (too long) both give an empty
  // string.
  const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

void SetIfNotEmpty(PropertiesNode& p, const char* key, const std::string& value) {
  if (!value.empty()) p.SetString(key, value);
}

// Zero and negative amounts are dropped, and so is NaN because the comparison fails.
void SetIfPositive(PropertiesNode& p, const char* key, double value) {
  if (value > 0) p.SetNumber(key, value);
}

// For std::optional<int> the non-template overload below is the better match and writes an
// integer. Every other optional type goes through SetNumber.
template <typename T>
void SetIfPresent(PropertiesNode& p, const char* key, const std::optional<T>& value) {
  if (value) p.SetNumber(key, *value);
}

void SetIfPresent(PropertiesNode& p, const char* key, const std::optional<int>& value) {
  if (value) p.SetInteger(key, *value);
}

// Success, Cancelled and Fail are reported; Unknown is left out.
bool IsReportedResult(ZtResult r) { return static_cast<int>(r) >= 0 && static_cast<int>(r) <= 2; }

collect::DateTime Now() {
  using namespace std::chrono;
  // Splits milliseconds since the epoch into whole seconds and the remainder, e.g. 5123 ms gives
  // {5, 123}.
  const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return {ms / 1000, static_cast<int>(ms % 1000)};
}

}  // namespace

std::string DefaultCollectionUrl() {
  // An empty or too-long variable counts as unset, as EnvironmentValue returns empty for both.
  const std::string configured = EnvironmentValue("LUMAVOX_ANALYTICS_URL");
  return configured.empty() ? std::string(LUMAVOX_ANALYTICS_DEFAULT_URL) : configured;
}

// Empty when the variable is unset; the record sender receives it as is.
std::string CollectionCaFile() { return EnvironmentValue("LUMAVOX_ANALYTICS_CA_FILE"); }

// Copies the creation info only; nothing is checked, opened or started until init.
AnalyticsTrackerImpl::AnalyticsTrackerImpl(const ZtTrackerCreateInfo& info)
    : appName_(info.appName),
      appVersion_(info.appVersion),
      appStore_(info.appStore),
      dlAppId_(info.dlAppId),
      dlAppVersion_(info.dlAppVersion),
      logPath_(info.logPath),
      serverUrl_(info.serverUrl),
      proxy_(info.proxy),
      edition_(info.edition) {}

AnalyticsTrackerImpl::~AnalyticsTrackerImpl() {
  {
    // Saved only if init got as far as loading the identity, so a tracker whose init raised early
    // writes no file.
    const std::lock_guard<std::mutex> lock(identityLock_);
    if (identityLoaded_) SaveIdentity(paths_.iniPath, identity_);
  }
  if (sdkStarted_) {
    if (pending_ > 0) {
      // Unlike flushSynchronous, these retries do not pause between attempts.
      for (int attempt = 0; attempt < kFlushAttempts; ++attempt) {
        if (Sdk::Flush()) {
          pending_ = 0;
          break;
        }
      }
    }
    Sdk::Destroy();  // stages whatever is still queued
  }
  // Released last, after the SDK's final flush and staging are done.
  logger_.reset();
}

// Fills paths_, identity_, osVersion_ and the SDK's super properties, which the other methods read
// afterwards.
void AnalyticsTrackerImpl::init() {
  // The checks come first, so a raise here leaves no identity loaded and no SDK started.
  if (appName_.empty()) ZT_RAISE(kFile, "init", "appName is empty");
  if (appVersion_.empty()) ZT_RAISE(kFile, "init", "appVersion is empty");
  if (appStore_.empty()) ZT_RAISE(kFile, "init", "appStore is empty");
  pending_ = 0;

  const OsVersion version = ReadOsVersion();
  std::string sdkId;
  bool loggedIn = false;
  {
    const std::lock_guard<std::mutex> lock(identityLock_);
    paths_ = LocateAnalyticsFiles(SettingsFileBesideProgram(), appName_, version);
    // The URL is resolved before the identity is compared with it below, so an identity stored
    // under the default endpoint still matches.
    if (serverUrl_.empty()) serverUrl_ = DefaultCollectionUrl();

    identity_ = LoadIdentity(paths_.iniPath);
    identityLoaded_ = true;
    // An identity belongs to one endpoint: on another one the device starts
    // over from its primary id, logged out.
    if (identity_.url != serverUrl_ || identity_.distinctId.empty()) {
      // Example: an identity stored for another URL with primary id P and user U comes out with
      // distinctId P, no user id and isLogined false. Only when no primary id exists is a new one
      // made and used for both ids.
      identity_.userId.clear();
      identity_.isLogined = false;
      if (identity_.primaryDistinctId.empty()) {
        identity_.distinctId = NewDistinctId();
        identity_.primaryDistinctId = identity_.distinctId;
      } else {
        identity_.distinctId = identity_.primaryDistinctId;
      }
      identity_.url = serverUrl_;
      // Saved at once, so the next run sees the reset identity even if this one ends early.
      SaveIdentity(paths_.iniPath, identity_);
    }
    // A logged-in flag with no user id is not trusted.
    if (identity_.userId.empty()) identity_.isLogined = false;
    loggedIn = identity_.isLogined;
    // The SDK starts under the user id when logged in, else under the device's distinct id.
    sdkId = loggedIn ? identity_.userId : identity_.distinctId;
  }

  // A log path from the creation info wins over the one in the data folder.
  if (logPath_.empty()) logPath_ = paths_.logPath;
  logger_ = std::make_unique<NativeTrackLogger>(logPath_);

  // Unsent records wait in a file of the data folder for the next run.
  if (!Sdk::Init(std::make_unique<collect::RecordSender>(serverUrl_, CollectionCaFile(), proxy_), paths_.stagingPath,
                 sdkId, loggedIn)) {
    // sdkStarted_ stays false on this path, so the destructor skips both the flush and
    // Sdk::Destroy.
    ZT_RAISE(kFile, "init", "collect::Sdk::Init is failed");
  }
  sdkStarted_ = true;

  osVersion_ = OsVersionText(version, Is64BitFlag(), HasServerR2Flag());
  // The SDK attaches these super properties to every later record; the dlapp fields are left out
  // when empty.
  PropertiesNode common;
  common.SetString("zt_app_id", appName_);
  common.SetString("$app_id", appName_);
  common.SetString("$app_version", appVersion_);
  common.SetString("zt_app_store", appStore_);
  common.SetString("zt_edition", toString(edition_));
  SetIfNotEmpty(common, "zt_dlapp_id", dlAppId_);
  SetIfNotEmpty(common, "zt_dlapp_version", dlAppVersion_);
  common.SetString("zt_app_platform", kOsName);
  common.SetString("zt_track_type", "Client");
  common.SetString("zt_sdk_version", "3.3.8");
  common.SetString("zt_sdk", "WindowsCPP");
  common.SetString("$os", kOsName);
  common.SetString("$os_version", osVersion_);
  common.MergeFrom(localeProperties());
  const ScreenSize screen = PrimaryScreenSize();
  common.SetInteger("$screen_height", screen.height);
  common.SetInteger("$screen_width", screen.width);
  {
    // Read under the lock because trackLogin can change userId.
    const std::lock_guard<std::mutex> lock(identityLock_);
    SetIfNotEmpty(common, "zt_user_id", identity_.userId);
  }
  Sdk::AddSuperProperties(common);

  const std::wstring ini = Utils::NarrowToWide(paths_.iniPath, CP_UTF8);
  // The identity file lies in the user's profile: written as the user.
  const Utils::CDesktopUserScope user(L"analytics application record");
  // If the scope cannot act as the desktop user, init ends here. The super properties are already
  // registered, but the UninstallInfo section is not written.
  if (!user.Proceed()) return;
  const auto write = [&](const wchar_t* key, const std::string& value) {
    // The byte form the ANSI call gave the values before; the path is wide.
    ::WritePrivateProfileStringW(L"UninstallInfo", key, Utils::NarrowToWide(value, CP_ACP).c_str(), ini.c_str());
  };
  write(L"AppStore", appStore_);
  write(L"AppName", appName_);
  write(L"AppVersion", appVersion_);
}

// Copies the override under the lock and calls CurrentLocale outside it, passing an empty override
// as is.
PropertiesNode AnalyticsTrackerImpl::localeProperties() const {
  std::string override;
  {
    const std::lock_guard<std::mutex> lock(identityLock_);
    override = localeOverride_;
  }
  const LocaleInfo locale = CurrentLocale(override);
  PropertiesNode p;
  p.SetString("zt_l10n_locale", locale.locale);
  p.SetString("zt_l10n_language", locale.language);
  p.SetString("zt_l10n_country", locale.country);
  return p;
}

void AnalyticsTrackerImpl::pause() const {
  // Sleeps only for a positive pause_, so setEventPause(0) removes the wait entirely.
  if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
}

void AnalyticsTrackerImpl::queue(const std::string& eventName, const PropertiesNode& properties) {
  // Only enqueues: neither pending_ nor a flush is touched here.
  Sdk::Track(eventName, properties);
}

// These events are not flushed. They wait in the SDK queue, counted in pending_, until the next
// flushing event or the destructor.
void AnalyticsTrackerImpl::finishOrdinary() {
  pause();
  ++pending_;
}

void AnalyticsTrackerImpl::flushSynchronous() {
  // Does nothing while pending_ is zero. Example with kFlushAttempts 3: two failed flushes and
  // then a success cost two pauses and reset pending_ to 0. Three failures leave pending_ as it
  // was, for the next caller to retry.
  for (int attempt = 0; attempt < kFlushAttempts && pending_ > 0; ++attempt) {
    if (Sdk::Flush()) {
      pending_ = 0;
      return;
    }
    pause();
  }
}

void AnalyticsTrackerImpl::trackActivity(const ZtContextProperties& context) {
  PropertiesNode p;
  // Sent through Sdk::TrackActivity rather than queue, repeating the app and OS fields at event
  // level on top of the super properties.
  context.writeTo(ZtEventKind::Activity, p);
  SetIfNotEmpty(p, "zt_app_store", appStore_);
  SetIfNotEmpty(p, "zt_app_id", appName_);
  SetIfNotEmpty(p, "$app_id", appName_);
  SetIfNotEmpty(p, "$app_version", appVersion_);
  p.SetString("$ios_install_source", kInstallSource);
  SetIfNotEmpty(p, "$user_agent", UserAgentText(kOsName, osVersion_, Is64BitFlag()));
  p.SetBool("$is_first_time", true);
  p.SetString("$os", kOsName);
  p.SetString("$os_version", osVersion_);
  Sdk::TrackActivity(p);

  // One timestamp feeds all three dates, so first and last visit carry the same value from this
  // call.
  const collect::DateTime now = Now();
  users_.ProfileUserPropertyDateTime("$first_visit_time", now);
  users_.ProfileUserPropertyDateTime("zt_first_visit_date", now);
  users_.ProfileUserPropertyDateTime("zt_last_visit_date", now);
  users_.ProfileUserPropertyString("zt_os", kOsName);
  users_.ProfileUserPropertyString("zt_os_version", osVersion_);
  users_.ProfileUserPropertyString("zt_app_store", appStore_);
  users_.ProfileUserPropertyString("zt_app_platform", kOsName);
  users_.ProfileUserPropertyString("zt_last_app_id", appName_);
  users_.ProfileUserPropertyString("zt_last_app_version", appVersion_);
  users_.ProfileUserPropertyString("$ios_install_source", kInstallSource);
  // Flushes only if pending_ is above zero when read here.
  flushSynchronous();
}

void AnalyticsTrackerImpl::trackLaunch(const ZtContextProperties& context) {
  PropertiesNode p;
  context.writeTo(ZtEventKind::PaLaunchPal, p);
  queue("ZtEventLaunch", p);
  bool hasUser = false;
  {
    const std::lock_guard<std::mutex> lock(identityLock_);
    // Profile dates are set only when a stored user id exists.
    hasUser = !identity_.userId.empty();
  }
  if (hasUser) {
    const collect::DateTime now = Now();
    users_.ProfileUserPropertyDateTime("$first_visit_time", now);
    users_.ProfileUserPropertyDateTime("zt_first_visit_date", now);
    users_.ProfileUserPropertyDateTime("zt_last_visit_date", now);
  }
  // queue does not raise pending_, so this flush runs only if earlier events left it above zero.
  flushSynchronous();
}

void AnalyticsTrackerImpl::trackLogin(const ZtUserInfo& user, bool success, const std::string& reason,
                                      const ZtContextProperties& context) {
  PropertiesNode p;
  p.SetString("zt_type", toString(user.userType));
  p.SetString("zt_result", success ? "Success" : "Fail");
  SetIfNotEmpty(p, "zt_reason", reason);
  // The user id, login id and first-time flag are added only for a non-empty user id.
  if (!user.userId.empty()) {
    p.SetString("zt_user_id", user.userId);
    p.SetString("zt_login_id", user.userId);
    p.SetBool("$is_first_time", true);
  }
  context.writeTo(ZtEventKind::Login, p);
  queue("ZtEventLogin", p);

  // The identity update depends only on a non-empty user id, not on success.
  if (!user.userId.empty()) {
    bool signUp = false;
    {
      const std::lock_guard<std::mutex> lock(identityLock_);
      identity_.vipLevel = user.vipLevel;
      // A sign-up happens when no user is logged in yet. A login while a user id is already stored
      // keeps the stored ids and only updates vipLevel.
      signUp = !identity_.isLogined || identity_.userId.empty();
    }
    if (signUp) {
      // TrackSignup runs outside the lock; the identity then takes the user id as its distinct id
      // too.
      Sdk::TrackSignup(user.userId);
      {
        const std::lock_guard<std::mutex> lock(identityLock_);
        identity_.isLogined = true;
        identity_.userId = user.userId;
        identity_.distinctId = user.userId;
      }
      PropertiesNode super;
      super.SetString("zt_user_id", user.userId);
      // Later records carry the new user id as a super property.
      Sdk::AddSuperProperties(super);
    }
  }
  {
    const std::lock_guard<std::mutex> lock(identityLock_);
    // Saved on every call, failed logins included; user_ keeps the last user passed.
    if (identityLoaded_) SaveIdentity(paths_.iniPath, identity_);
    user_ = user;
  }
  flushSynchronous();
}

void AnalyticsTrackerImpl::trackClick(const ZtEventClick& e, const ZtContextProperties& context) {
  // Raises before anything is queued, so a rejected event leaves no record and no count.
  if (e.name.empty()) ZT_RAISE(kFile, "trackClick", "ztEventClick.name is empty");
  PropertiesNode p;
  p.SetString("zt_name", e.name);
  p.SetString("zt_click_type", toString(e.clickType));
  SetIfNotEmpty(p, "zt_aname", e.aname);
  SetIfNotEmpty(p, "zt_title", e.title);
  SetIfNotEmpty(p, "zt_position", e.position);
  SetIfNotEmpty(p, "zt_module", e.module);
  SetIfNotEmpty(p, "zt_tab_name", e.tabName);
  SetIfPresent(p, "zt_tab_index", e.tabIndex);
  SetIfNotEmpty(p, "zt_banner_name", e.bannerName);
  SetIfPresent(p, "zt_banner_index", e.bannerIndex);
  p.SetBool("$is_first_time", true);
  context.writeTo(ZtEventKind::Click, p);
  queue("ZtEventClick", p);
  ++pending_;
  finishOrdinary();
}

void AnalyticsTrackerImpl::trackView(const ZtEventView& e, const ZtContextProperties& context) {
  if (e.name.empty()) ZT_RAISE(kFile, "trackView", "ztEventView.name is empty");
  PropertiesNode p;
  p.SetString("zt_name", e.name);
  SetIfNotEmpty(p, "zt_aname", e.aname);
  SetIfNotEmpty(p, "zt_title", e.title);
  SetIfNotEmpty(p, "zt_position", e.position);
  p.SetBool("$is_first_time", true);
  context.writeTo(ZtEventKind::View, p);
  queue("ZtEventView", p);
  ++pending_;
  finishOrdinary();
}

void AnalyticsTrackerImpl::trackCashier(const ZtEventCashier& e, const ZtContextProperties& context) {
  if (e.cashierName.empty()) ZT_RAISE(kFile, "trackCashier", "ztEventCashier.zt_cashier_name is empty");
  PropertiesNode p;
  p.SetString("zt_cashier_name", e.cashierName);
  SetIfNotEmpty(p, "zt_cashier_title", e.cashierTitle);
  SetIfNotEmpty(p, "zt_subitem", e.subitem);
  p.SetBool("$is_first_time", true);
  context.writeTo(ZtEventKind::Cashier, p);
  queue("ZtEventCashier", p);
  finishOrdinary();
}

void AnalyticsTrackerImpl::trackShare(const ZtEventShare& e, const ZtContextProperties& context) {
  PropertiesNode p;
  SetIfNotEmpty(p, "zt_aname", e.aname);
  SetIfNotEmpty(p, "zt_channel", e.channel);
  SetIfNotEmpty(p, "zt_position", e.position);
  SetIfNotEmpty(p, "zt_shared_name", e.sharedName);
  // The result is written only when set; any value is passed to toString.
  if (e.result) p.SetString("zt_result", toString(*e.result));
  p.SetBool("$is_first_time", true);
  context.writeTo(ZtEventKind::Share, p);
  queue("ZtEventShare", p);
  finishOrdinary();
}

void AnalyticsTrackerImpl::trackTask(const ZtEventTask& e, const ZtContextProperties& context) {
  if (e.name.empty()) ZT_RAISE(kFile, "trackTask", "ztEventTask.name is empty");
  PropertiesNode p;
  p.SetString("zt_task_name", e.name);
  SetIfPresent(p, "zt_task_elapsed", e.elapsed);
  // Results outside 0..2 are left out rather than raised.
  if (e.result && IsReportedResult(*e.result)) p.SetString("zt_task_result", toString(*e.result));
  SetIfNotEmpty(p, "zt_aname", e.aname);
  SetIfNotEmpty(p, "zt_reason", e.reason);
  p.SetBool("$is_first_time", true);
  context.writeTo(ZtEventKind::Task, p);
  queue("ZtEventTask", p);
  finishOrdinary();
}

void AnalyticsTrackerImpl::trackFile(const ZtEventFile& e, const ZtContextProperties& context) {
  if (e.aname.empty()) ZT_RAISE(kFile, "trackFile", "ztEventFile.aname is empty");
  PropertiesNode p;
  p.SetString("zt_aname", e.aname);
  if (e.ioType) p.SetString("zt_io", toString(*e.ioType));
  if (e.result && IsReportedResult(*e.result)) p.SetString("zt_result", toString(*e.result));
  SetIfNotEmpty(p, "zt_name", e.name);
  SetIfNotEmpty(p, "zt_ext", e.ext);
  // A size of zero or less is omitted, as is a missing one.
  if (e.size && *e.size > 0) p.SetNumber("zt_size", *e.size);
  SetIfPresent(p, "zt_duration", e.duration);
  SetIfPresent(p, "zt_fps", e.fps);
  SetIfPresent(p, "zt_bps", e.bps);
  SetIfPresent(p, "zt_width", e.width);
  SetIfPresent(p, "zt_height", e.height);
  SetIfPresent(p, "zt_depth", e.depth);
  p.SetBool("$is_first_time", true);
  context.writeTo(ZtEventKind::File, p);
  queue("ZtEventFile", p);
  finishOrdinary();
}

void AnalyticsTrackerImpl::trackOrder(const ZtEventOrder& e, const ZtContextProperties& context) {
  // The amount checks use !(x > 0), so zero and NaN raise as well as negatives.
  if (e.ztSuitId.empty()) ZT_RAISE(kFile, "trackOrder", "ztEventOrder.ztSuitId is empty");
  if (!e.ztCurrency) ZT_RAISE(kFile, "trackOrder", "ztEventOrder.ztCurrency is nullptr");
  if (!(e.originalAmount > 0)) ZT_RAISE(kFile, "trackOrder", "ztEventOrder.originalAmount is less than zero");
  if (!(e.paidAmount > 0)) ZT_RAISE(kFile, "trackOrder", "ztEventOrder.paidAmount is less than zero");
  PropertiesNode p;
  p.SetString("zt_suit_id", e.ztSuitId);
  p.SetString("zt_currency", toString(*e.ztCurrency));
  p.SetNumber("zt_paid_amount", e.paidAmount);
  p.SetNumber("zt_original_amount", e.originalAmount);
  p.SetBool("$is_first_time", true);
  SetIfNotEmpty(p, "zt_order_id", e.orderId);
  SetIfNotEmpty(p, "zt_subitem", e.subitem);
  SetIfNotEmpty(p, "zt_sku", e.sku);
  SetIfPresent(p, "zt_campaign_code", e.campaignCode);
  SetIfNotEmpty(p, "zt_voucher_id", e.voucherId);
  SetIfPositive(p, "zt_cur_original_amount", e.curOriginalAmount);
  SetIfPositive(p, "zt_cur_paid_amount", e.curPaidAmount);
  SetIfNotEmpty(p, "zt_cashier_name", e.cashierName);
  SetIfNotEmpty(p, "zt_cashier_title", e.cashierTitle);
  context.writeTo(ZtEventKind::Order, p);
  queue("ZtEventOrder", p);
  finishOrdinary();
}

void AnalyticsTrackerImpl::trackPayment(const ZtEventPayment& e, const ZtContextProperties& context) {
  if (e.ztOrderId.empty()) ZT_RAISE(kFile, "trackPayment", "ztEventPayment.ztOrderId is empty");
  // Zero amounts pass here, unlike in trackOrder.
  if (e.paidAmount < 0) {
    ZT_RAISE(kFile, "trackPayment", "paidAmount = " + collect::FormatNumber(e.paidAmount) + " is invalid");
  }
  if (e.originalAmount < 0) {
    ZT_RAISE(kFile, "trackPayment", "originalAmount = " + collect::FormatNumber(e.originalAmount) + " is invalid");
  }
  // Only Success and Fail pass; any other result, or none, raises.
  if (!e.result || (*e.result != ZtResult::Success && *e.result != ZtResult::Fail)) {
    ZT_RAISE(kFile, "trackPayment", "ztEventPayment.result is invalid");
  }
  PropertiesNode p;
  p.SetString("zt_order_id", e.ztOrderId);
  p.SetString("zt_paid_platform", toString(e.paidPlatform));
  p.SetNumber("zt_paid_amount", e.paidAmount);
  p.SetNumber("zt_original_amount", e.originalAmount);
  p.SetString("zt_result", toString(*e.result));
  p.SetBool("$is_first_time", true);
  if (e.currency) p.SetString("zt_currency", toString(*e.currency));
  SetIfNotEmpty(p, "zt_suit_id", e.suitId);
  SetIfNotEmpty(p, "zt_subitem", e.subitem);
  SetIfNotEmpty(p, "zt_sku", e.sku);
  SetIfPresent(p, "zt_campaign_code", e.campaignCode);
  SetIfNotEmpty(p, "zt_voucher_id", e.voucherId);
  SetIfNotEmpty(p, "zt_used_voucher_id", e.usedVoucherId);
  if (e.iapType) p.SetString("zt_iap_type", toString(*e.iapType));
  SetIfPositive(p, "zt_cur_original_amount", e.curOriginalAmount);
  SetIfPositive(p, "zt_cur_paid_amount", e.curPaidAmount);
  SetIfNotEmpty(p, "zt_cashier_name", e.cashierName);
  SetIfNotEmpty(p, "zt_cashier_title", e.cashierTitle);
  context.writeTo(ZtEventKind::Payment, p);
  queue("ZtEventPayment", p);

  const collect::DateTime now = Now();
  // The profile records one payment and its paid amount whatever the result.
  users_.ProfileUserPropertyNumber("zt_paid_count", 1);
  users_.ProfileUserPropertyNumber("zt_consumption", e.paidAmount);
  users_.ProfileUserPropertyDateTime("zt_first_paid_date", now);
  users_.ProfileUserPropertyDateTime("zt_last_paid_date", now);
  // A successful payment sets vipLevel to 1 and saves the identity at once.
  if (*e.result == ZtResult::Success) {
    const std::lock_guard<std::mutex> lock(identityLock_);
    identity_.vipLevel = 1;
    if (identityLoaded_) SaveIdentity(paths_.iniPath, identity_);
  }
  flushSynchronous();
}

void AnalyticsTrackerImpl::trackUninstall(const std::string& reason, const ZtContextProperties& context) {
  PropertiesNode p;
  SetIfNotEmpty(p, "zt_uninstall_reason", reason);
  context.writeTo(ZtEventKind::Uninstall, p);
  queue("ZtEventUninstall", p);
  flushSynchronous();
}

void AnalyticsTrackerImpl::trackCrash(const std::string& reason) {
  PropertiesNode p;
  SetIfNotEmpty(p, "app_crashed_reason", reason);
  // No context properties are added; the record holds only the reason when it is non-empty.
  queue("AppCrashed", p);
  // The process is going down: the record must be on disk before the send
  // is tried, and whether or not one is tried at all.
  Sdk::Save();
  flushSynchronous();
}

void AnalyticsTrackerImpl::trackUpdate(const ZtEventUpdate& e, const ZtContextProperties& context) {
  PropertiesNode p;
  p.SetString("zt_update_op", toString(e.operation));
  // The allowed result and elapsed fields depend on the operation.
  switch (e.operation) {
    case ZtUpdateOp::UpdateCheck:
      if (e.result) p.SetString("zt_update_result", toString(*e.result));
      break;
    case ZtUpdateOp::DownloadEnd:
    case ZtUpdateOp::UpgrateEnd:
      // Both end operations need a result and an elapsed value and raise without them.
      if (!e.result) ZT_RAISE(kFile, "trackUpdate", "Unknown updateResultInfo info");
      if (!e.elapsed) ZT_RAISE(kFile, "trackUpdate", "invalid elapsed info");
      p.SetString("zt_update_result", toString(*e.result));
      p.SetNumber("zt_elapsed", *e.elapsed);
      // Only the finished upgrade is marked as a first-time event.
      if (e.operation == ZtUpdateOp::UpgrateEnd) p.SetBool("$is_first_time", true);
      break;
    default:
      // Other operations send only zt_update_op and the context.
      break;
  }
  context.writeTo(ZtEventKind::Update, p);
  queue("ZtEventUpdate", p);
  flushSynchronous();
}

void AnalyticsTrackerImpl::trackAppOpenNotification(const ZtAppOpenNotification* e,
                                                    const ZtContextProperties& context) {
  // Checked before any field is read through the pointer.
  if (!e) ZT_RAISE(kFile, "trackAppOpenNotification", "&appOpenNotification is nullptr");
  if (e->planId.empty()) ZT_RAISE(kFile, "trackAppOpenNotification", "planID is emptry");
  if (e->planType.empty()) ZT_RAISE(kFile, "trackAppOpenNotification", "planType is emptry");
  if (e->msgTitle.empty()) ZT_RAISE(kFile, "trackAppOpenNotification", "msgTitle is emptry");
  PropertiesNode p;
  p.SetString("$sf_msg_title", e->msgTitle);
  p.SetString("$sf_plan_id", e->planId);
  p.SetString("$sf_plan_type", e->planType);
  p.SetBool("$is_first_time", true);
  SetIfNotEmpty(p, "$sf_msg_content", e->msgContent);
  SetIfNotEmpty(p, "$sf_link_url", e->linkUrl);
  SetIfNotEmpty(p, "$sf_audience_id", e->audienceId);
  SetIfNotEmpty(p, "$sf_plan_strategy_id", e->planStrategyId);
  SetIfNotEmpty(p, "$sf_strategy_unit_id", e->strategyUnitId);
  context.writeTo(ZtEventKind::AppOpenNotification, p);
  queue("AppOpenNotification", p);
  finishOrdinary();
}

void AnalyticsTrackerImpl::setLocale(const std::string& locale) {
  {
    const std::lock_guard<std::mutex> lock(identityLock_);
    // The lock is released before localeProperties, which locks the same non-recursive mutex
    // again.
    localeOverride_ = locale;
  }
  // The new locale fields are registered as super properties for records queued after this call.
  Sdk::AddSuperProperties(localeProperties());
}

std::string AnalyticsTrackerImpl::getPrimaryDistinctId() {
  // Returns a copy under the lock, since init writes identity_.
  const std::lock_guard<std::mutex> lock(identityLock_);
  return identity_.primaryDistinctId;
}

}  // namespace analytics
}  // namespace zelto
