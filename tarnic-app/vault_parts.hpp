#pragma once
// The application's records in the device vault: the cell cache in front of the tile endpoint,
// the saved view and sun, and the themes. Without a vault the program runs on its defaults.
#include <memory>
#include <optional>
#include <string>

#include "tarnic-app/tarnic_app.hpp"
#include "tarnic-store/lib.hpp"

namespace tarnic_app {

// The store of this device, or nothing (the reason, such as another running program holding
// the vault, printed on standard error); a repair made while opening is printed too, once, with
// the count of records it lost.
std::shared_ptr<sabo::FlatStorage> open_vault(const sabo::XdgEnv& env = sabo::XdgEnv::current());

// Themes kept in the vault as the panel's requests change them.
class VaultThemes final : public ThemeRecords {
  public:
    explicit VaultThemes(std::shared_ptr<sabo::FlatStorage> store) : store_(std::move(store)) {}
    void save(const tarnic_engine::theme::Theme& theme) override;
    void remove(const std::string& name) override;

  private:
    std::shared_ptr<sabo::FlatStorage> store_;
};

// The six numbers of a view: latitude, longitude, zoom, bearing, sun azimuth and altitude.
tarnic_store::Session session_of(const tarnic_engine::Camera& camera,
                                 const tarnic_engine::SunAngles& sun);
// The saved view and sun into the start-up parts, when one is saved.
void restore_view(sabo::FlatStorage& store, AppParts& parts);
// Writes the view when its six numbers differ from `saved`; returns the numbers now stored.
tarnic_store::Session save_view_if_moved(sabo::FlatStorage& store,
                                         const tarnic_store::Session& saved,
                                         const tarnic_engine::Camera& camera,
                                         const tarnic_engine::SunAngles& sun);
// The stored themes, the built-ins brought up to date first, and the vault as their record.
void attach_themes(TarnicApp& app, std::shared_ptr<sabo::FlatStorage> store);
// The themes as `attach_themes`, and the view saved into the vault whenever it moved.
void attach_vault(TarnicApp& app, std::shared_ptr<sabo::FlatStorage> store);

}  // namespace tarnic_app
