#pragma once

#include "app/src/DataTypeCategory.h"
#include "app/src/GUIController.h"
#include "recognition/src/FileTypes.h"
#include "settings/src/WorkDirectories.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class BrandDefinition;
class wxColour;
class wxFont;
class wxWindow;

namespace Configuration {
class Value;
}

namespace FileInf {
class FileInfo;
}
namespace KV {
class DeviceReference;
class Kelvane;
} // namespace KV

namespace KVApp {

// A text without its number prefix: when the part before the first blank reads whole as
// a decimal number, the text after that blank; otherwise the whole text. Nothing trimmed.
std::string stripNumberPrefix(const std::string& text);

// The application controller of the recovery workflow: owns the engine, the work
// directories, the camera brands and the meta-information table, and keeps the user's
// choices (device, brand, categories, language, save folder) in the settings tree.
class Controller : public Application::GUIController {
public:
    // The sizes and budgets read from the branding at start-up.
    struct ImageLimits {
        std::int32_t previewMaxHeight = 0;
        std::int32_t previewMaxWidth = 0;
        std::int32_t previewCacheMB = 0;
        std::int32_t thumbnailHeight = 0;
        std::int32_t thumbnailWidth = 0;
        std::int32_t thumbnailCacheMB = 0;
    };
    static constexpr std::int32_t kMaximumImageSize = 4096;

    explicit Controller(const Application::StartupOptions& options = {});
    ~Controller() override;

    // The one application controller, from the start of its construction.
    static Controller* getInstance();

    void onTick() override;
    virtual void onCategoriesChanged() {}
    virtual void onSaveDirectoryChanged() {}
    virtual void onBrandChanged() {}
    virtual void onDeviceChanged() {}

    std::string getSelectedDevice();
    KV::DeviceReference* findSelectedDevice();
    // The first device of the engine's lists (logical, physical, virtual) with that identifier.
    KV::DeviceReference* findDevice(const std::string& identifier) const;
    void setSelectedDevice(const std::string& identifier);
    std::string getSelectedBrand();
    void setSelectedBrand(const std::string& name);
    const BrandDefinition* findBrand(const std::string& name) const;
    const std::vector<std::unique_ptr<BrandDefinition>>& getBrands() const { return m_brands; }

    bool isCategoryEnabled(std::int32_t category);
    bool anyCategoryEnabled();
    void setCategoryEnabled(std::int32_t category, bool enabled);
    static std::string getCategoryName(std::int32_t category);

    void applyEnabledTypes();
    const std::vector<FileInf::FileTypeId>& getRecoverableFileTypes() const { return m_recoverableFileTypes; }
    const std::vector<std::uint32_t>& getMetaInfoProperties(FileInf::FileTypeId type) const;
    // Label and value of every property the table lists for the record's file type.
    void getMetaInfo(const FileInf::FileInfo& info, std::vector<std::pair<std::u16string, std::u16string>>& list) const;

    void setLanguage(const std::string& languageID);
    std::string getDefaultSaveDirectory();
    std::string getSaveDirectory();
    void setSaveDirectory(const std::string& directory);

    // Refreshes the engine's device lists (the device page's deferred action).
    virtual void refreshDevices();
    // Whether a scan thread exists: choices that a scan reads are then frozen.
    virtual bool hasScanThread() const;

    // The branding's named styles ("UI/Styles/" + name) for the windows. Defined with the
    // widget kit (gui/src/ControllerStyles.cpp), which every program with windows links.
    // A missing style or required value raises OEM::OEMError.
    void applyStyle(const std::string& name, wxWindow* window);
    wxFont getStyleFont(const std::string& name);
    wxColour getStyleTextColor(const std::string& name);
    wxColour getStyleBackgroundColor(const std::string& name);
    wxColour getStyleBorderColor(const std::string& name);

    KV::Kelvane& getEngine() { return *m_engine; }
    WorkDirectories& getWorkDirectories() { return m_workDirectories; }
    const ImageLimits& getImageLimits() const { return m_imageLimits; }
    bool getPretendScratchErrors() const { return m_pretendScratchErrors; }
    bool getPretendSaveErrors() const { return m_pretendSaveErrors; }
    std::int32_t getScanMode() const { return m_scanMode; }

protected:
    void loadMetaInfo();
    void loadBrands();

private:
    void readImageLimits();
    std::int32_t readLimit(const char* path, std::int32_t minimum, std::int32_t maximum);
    bool readBrandingFlag(const char* path) const;
    Configuration::Value& setting(const char* key);

    bool m_pretendScratchErrors = false;
    bool m_pretendSaveErrors = false;
    std::int32_t m_scanMode = -1;
    std::vector<std::unique_ptr<BrandDefinition>> m_brands;
    std::vector<FileInf::FileTypeId> m_recoverableFileTypes;
    std::array<std::vector<std::uint32_t>, FileInf::kFileTypeCount> m_metaInfo;
    std::unique_ptr<KV::Kelvane> m_engine;
    ImageLimits m_imageLimits;
    WorkDirectories m_workDirectories;
    bool m_workDirectoriesConfigured = false;
    bool m_scratchFolderCreated = false;
};

} // namespace KVApp
