#include "app/src/KVAppController.h"

#include "app/src/ControllerEventHandler.h"
#include "core/src/LeftoverFiles.h"
#include "scratch/src/SaveFolderName.h"
#include "app/src/Save/SaveThread.h"
#include "app/src/Save/SaveThreadEvent.h"
#include "app/src/Save/SavedFileList.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanThread.h"
#include "app/src/Scan/ScanThreadEvent.h"
#include "scratch/src/ScratchFileSource.h"
#include "app/src/ShutdownLeftovers.h"
#include "app/src/Devices/WorkVolumes.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/LogEntry.h"
#include "core/src/PathUtils.h"
#include "core/src/TextUtils.h"
#include "core/src/Thread.h"
#include "core/src/XdgFolder.h"
#include "engine/src/DeviceReference.h"
#include "engine/src/Kelvane.h"
#include "recognition/src/FileInfo.h"
#include "settings/src/BrandDefinition.h"
#include "settings/src/ConfigurationGroup.h"
#include "settings/src/Definition.h"
#include "settings/src/Group.h"
#include "settings/src/OEMError.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/Value.h"
#include "settings/src/VariableSet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <thread>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/KVAppController";
// The save directory's name in the documents folder when the translated one is unusable.
constexpr const char* kFallbackSaveDirectoryName = "Recovered files";

Controller* g_applicationController = nullptr;

const std::vector<std::uint32_t> kNoProperties;

} // namespace

std::string stripNumberPrefix(const std::string& text)
{
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos)
        return text;
    const std::string prefix = text.substr(0, blank);
    const char* begin = prefix.c_str();
    char* end = nullptr;
    std::strtol(begin, &end, 10);
    if (end != begin + prefix.size())
        return text;
    return text.substr(blank + 1);
}

Controller::Controller(const Application::StartupOptions& options)
    : Application::GUIController(options)
{
    g_applicationController = this;
    try {
        m_engine = KV::Kelvane::create(options.deviceManager);
        readImageLimits();
        if (getSettings().hasValue("Language"))
            setLanguage(setting("Language").getString());
        loadMetaInfo();
        loadBrands();
        applyEnabledTypes();
        m_workDirectoriesConfigured = false;
        m_pretendSaveErrors = readBrandingFlag("Settings/PretendSaveErrors");
        m_pretendScratchErrors = readBrandingFlag("Settings/PretendScratchErrors");
        m_workDirectories->setPretendScratchErrors(m_pretendScratchErrors);
        loadDeviceIcons();
    } catch (const OEM::OEMError& error) {
        KV_LOG(kLogTag, Log::kError) << error.what() << " (branding " << getBrandingPath() << ")";
        startupFailure("Could not load OEM");
    }
}

Controller::~Controller()
{
    // The scan and save threads use the engine and the scratch files: they go first.
    // Adopted workers may read a device of the lists: they are joined before the lists go.
    // Those that do not end within the shutdown's bound are left behind with the engine
    // and the scratch folder they use, instead of hanging the exit on a join.
    const LeftWorkers left = releaseWorkersForShutdown();
    m_saveRun.takeThread().reset();
    m_keptSave.takeThread().reset();
    m_scanThread.reset();
    m_adoptedThreads.clear();
    // An end the user did not choose keeps every find of the work folders where its record
    // vouches for it, as a kill would leave it: the items let go of their scratch files.
    const bool keepFinds = !m_unsavedLetGo && !m_scratchOverride;
    if (keepFinds && m_scanResult)
        m_scanResult->releaseScratchFiles();
    m_scanResult.reset();
    if (m_workDirectoriesConfigured && !hasFailed())
        setting("WorkDirectories").setString(m_workDirectories->toString());
    if (left.scan) {
        ShutdownLeftovers::keep(std::move(m_workDirectoriesScratch));
        ShutdownLeftovers::keep(std::move(m_workDirectories));
    } else if (keepFinds) {
        // Durable for a power cut after the exit; the next start keeps them and names them.
        if (m_workDirectoriesScratch)
            m_workDirectoriesScratch->syncRecords();
        m_workDirectoriesScratch.reset();
    } else if (m_scratchFolderCreated && !left.save) {
        // The records' holds on the folders go first, so that the clean-up can see it is
        // alone. What a stopped save left whole stays, vouched for, for the next start.
        m_workDirectoriesScratch.reset();
        m_workDirectories->removeScratchFolder();
    }
    m_deviceLists.clear();
    if (left.scan || left.adopted)
        ShutdownLeftovers::keep(std::move(m_engine));
    m_engine.reset();
    m_brands.clear();
    if (g_applicationController == this)
        g_applicationController = nullptr;
}

Controller* Controller::getInstance()
{
    return g_applicationController;
}

void Controller::onTick()
{
    GUIController::onTick();
    tickScan();
    processSaveEvents();
    if (!m_saveEventsHeld)
        tickKeptFindsSave();
    if (m_scanResult)
        m_scanResult->handleImageData();
    if (!m_adoptedThreads.empty())
        hasAdoptedThreads();
}

void Controller::adoptThread(std::unique_ptr<Threads::Thread> thread)
{
    if (thread)
        m_adoptedThreads.push_back(std::move(thread));
}

Controller::LeftWorkers Controller::releaseWorkersForShutdown()
{
    // A thread kept running past this point must not call back into the controller.
    if (m_scanThread) {
        m_scanThread->setWakeHandler({});
        m_scanThread->stop();
    }
    SaveThread* saveThread = m_saveRun.getThread();
    if (saveThread) {
        saveThread->setWakeHandler({});
        saveThread->stop();
    }
    SaveThread* keptThread = m_keptSave.getThread();
    if (keptThread) {
        keptThread->setWakeHandler({});
        keptThread->stop();
    }
    for (const std::unique_ptr<Threads::Thread>& thread : m_adoptedThreads)
        thread->requestStop();
    const auto deadline = std::chrono::steady_clock::now() + m_shutdownWaitLimit;
    for (;;) {
        // A thread blocked on its full event queue must get through to end; the events
        // go with the result.
        if (m_scanThread)
            while (m_scanThread->popEvent()) {
            }
        if (saveThread)
            while (saveThread->popEvent()) {
            }
        if (keptThread)
            while (keptThread->popEvent()) {
            }
        const bool scanRuns = m_scanThread && m_scanThread->isRunning();
        const bool saveRuns = (saveThread && saveThread->isRunning()) || (keptThread && keptThread->isRunning());
        if (!scanRuns && !saveRuns && !hasAdoptedThreads())
            return {};
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    LeftWorkers left;
    if (m_scanThread && m_scanThread->isRunning()) {
        left.scan = true;
        ShutdownLeftovers::keepThread(std::move(m_scanThread));
    }
    if (saveThread && saveThread->isRunning()) {
        left.save = true;
        ShutdownLeftovers::keepThread(m_saveRun.takeThread());
    }
    if (keptThread && keptThread->isRunning()) {
        left.save = true;
        ShutdownLeftovers::keepThread(m_keptSave.takeThread());
    }
    for (std::unique_ptr<Threads::Thread>& thread : m_adoptedThreads) {
        if (thread->isRunning()) {
            left.adopted = true;
            ShutdownLeftovers::keepThread(std::move(thread));
        }
    }
    KV_LOG(kLogTag, Log::kWarning) << "Workers still ran " << m_shutdownWaitLimit.count()
                                   << " ms after the shutdown's stop request and are left behind:"
                                   << (left.scan ? " scan" : "") << (left.save ? " save" : "")
                                   << (left.adopted ? " adopted" : "");
    return left;
}

bool Controller::hasAdoptedThreads()
{
    // isRunning joins a thread that has ended, so the erase below never blocks.
    std::erase_if(m_adoptedThreads, [](const std::unique_ptr<Threads::Thread>& thread) { return !thread->isRunning(); });
    return !m_adoptedThreads.empty();
}

Configuration::Value& Controller::setting(const char* key)
{
    return getSettings().getOrCreateValue(key);
}

bool Controller::readBrandingFlag(const char* path) const
{
    const Utils::Variant& data = getOEMValue(path).getData();
    return data.getType() == Utils::vtBool && data.getBool();
}

std::int32_t Controller::readLimit(const char* path, std::int32_t minimum, std::int32_t maximum)
{
    const Utils::Variant& data = getOEMValue(path).getData();
    const std::int32_t value = data.getType() == Utils::vtInt32 ? data.getInt32() : -1;
    if (value < minimum || value > maximum)
        throw OEM::OEMError(std::string("The branding value ") + path + " is not an integer from " +
                            std::to_string(minimum) + " to " + std::to_string(maximum));
    return value;
}

void Controller::readImageLimits()
{
    constexpr std::int32_t kNoLimit = 0x7FFFFFFF;
    m_imageLimits.previewMaxHeight = readLimit("UI/Config/Previews/MaxHeight", 1, kMaximumImageSize);
    m_imageLimits.previewMaxWidth = readLimit("UI/Config/Previews/MaxWidth", 1, kMaximumImageSize);
    m_imageLimits.previewCacheMB = readLimit("Settings/PreviewCacheMB", 1, kNoLimit);
    m_imageLimits.thumbnailHeight = readLimit("UI/Config/Thumbnails/ImageHeight", 1, kMaximumImageSize);
    m_imageLimits.thumbnailWidth = readLimit("UI/Config/Thumbnails/ImageWidth", 1, kMaximumImageSize);
    m_imageLimits.thumbnailCacheMB = readLimit("Settings/ThumbCacheMB", 1, kNoLimit);
}

void Controller::loadMetaInfo()
{
    for (std::vector<std::uint32_t>& list : m_metaInfo)
        list.clear();

    std::map<std::string, FileInf::FileTypeId> byKey;
    const std::uint32_t count = m_engine->getFileTypeCount();
    for (std::uint32_t index = 0; index < count; ++index) {
        const FileInf::FileTypeId type = m_engine->getFileType(index);
        const FileInf::FileTypeInfo& info = FileInf::getFileTypeInfo(type);
        byKey.emplace(std::to_string(info.category) + " " + FileInf::getFileTypeName(type), type);
    }
    m_recoverableFileTypes.clear();
    for (const auto& entry : byKey)
        m_recoverableFileTypes.push_back(entry.second);

    const OEM::Group& root = getOEMGroup("Settings/MetaInfo");
    for (FileInf::FileTypeId type = 0; type < FileInf::kFileTypeCount; ++type) {
        const std::string typeName = FileInf::getFileTypeName(type);
        const std::string categoryName = FileInf::getFileCategoryName(FileInf::getFileTypeInfo(type).category);
        std::map<std::string, std::string> names;
        auto collect = [&names](const OEM::Group& group) {
            for (int index = 0; index < group.getValueCount(); ++index) {
                const OEM::Value& value = group.getValue(index);
                if (value.getData().getType() == Utils::vtBool && value.getData().getBool())
                    names.emplace(value.getName(), stripNumberPrefix(value.getName()));
            }
        };
        collect(root);
        const int categoryIndex = root.findGroup(categoryName);
        if (categoryIndex >= 0) {
            const OEM::Group& category = root.getGroup(categoryIndex);
            collect(category);
            const int typeIndex = category.findGroup(typeName);
            if (typeIndex >= 0)
                collect(category.getGroup(typeIndex));
        }

        std::vector<std::uint32_t>& list = m_metaInfo[type];
        std::string joined;
        for (const auto& [key, name] : names) {
            const std::uint32_t property = FileInf::findFileInfoProperty(name);
            if (property >= FileInf::kFileInfoPropertyCount) {
                KV_LOG(kLogTag, Log::kError) << "While processing " << typeName << ": " << name
                                             << " isn't a valid file info element name";
                continue;
            }
            list.push_back(property);
            joined += (joined.empty() ? "" : ", ") + name;
        }
        if (!list.empty()) {
            KV_LOG(kLogTag, Log::kDebug) << "FileType " << typeName << " includes metainfo elements " << joined;
        } else {
            KV_LOG(kLogTag, Log::kWarning) << "FileType " << typeName << " has no defined metainfo elements";
        }
    }
}

void Controller::loadBrands()
{
    const OEM::Group& group = getOEMGroup("Settings/Brands");
    std::map<std::string, std::unique_ptr<BrandDefinition>> byName;
    for (int index = 0; index < group.getValueCount(); ++index) {
        const OEM::Value& value = group.getValue(index);
        if (!byName.count(value.getName()))
            byName.emplace(value.getName(), std::make_unique<BrandDefinition>(value, m_recoverableFileTypes));
    }
    m_brands.clear();
    for (auto& entry : byName)
        m_brands.push_back(std::move(entry.second));
}

const std::vector<std::uint32_t>& Controller::getMetaInfoProperties(FileInf::FileTypeId type) const
{
    return type < FileInf::kFileTypeCount ? m_metaInfo[type] : kNoProperties;
}

void Controller::getMetaInfo(const FileInf::FileInfo& info,
                             std::vector<std::pair<std::u16string, std::u16string>>& list) const
{
    Translation::VariableSet variables;
    for (std::uint32_t property = 0; property < FileInf::kFileInfoPropertyCount; ++property)
        variables.set(FileInf::getFileInfoPropertyName(property), info.formatPropertyForDisplay(property));
    const std::vector<std::uint32_t>& properties = getMetaInfoProperties(info.fileType);
    const auto configured = [&properties](std::uint32_t property) {
        return std::find(properties.begin(), properties.end(), property) != properties.end();
    };
    // Maker and model make one line (the maker once), width and height one size line.
    const bool oneDevice = configured(FileInf::fipDeviceBrand) && configured(FileInf::fipDeviceModel);
    const bool oneSize = configured(FileInf::fipWidth) && configured(FileInf::fipHeight);
    for (const std::uint32_t property : properties) {
        std::uint32_t shown = property;
        if ((oneDevice && property == FileInf::fipDeviceModel) || (oneSize && property == FileInf::fipHeight))
            continue;
        if (oneDevice && property == FileInf::fipDeviceBrand)
            shown = FileInf::fipDeviceName;
        if (oneSize && property == FileInf::fipWidth)
            shown = FileInf::fipResolution;
        const std::string name = FileInf::getFileInfoPropertyName(shown);
        std::u16string value = translate("MetaInfo." + name + ".Value", variables);
        // A value the file does not have makes no row.
        if (value.find_first_not_of(u" \t") == std::u16string::npos)
            continue;
        list.emplace_back(translate("MetaInfo." + name + ".Label", variables), std::move(value));
    }
}

void Controller::applyEnabledTypes()
{
    for (const FileInf::FileTypeId type : m_recoverableFileTypes)
        m_engine->setFileTypeEnabled(type, false);
    const BrandDefinition* brand = findBrand(getSelectedBrand());
    if (!brand)
        return;
    for (const FileInf::FileTypeId type : brand->getFileTypes())
        m_engine->setFileTypeEnabled(type, true);
    for (const FileInf::FileTypeId type : m_recoverableFileTypes)
        if (!isCategoryEnabled(dataTypeCategoryOf(FileInf::getFileTypeInfo(type).category)))
            m_engine->setFileTypeEnabled(type, false);
}

std::string Controller::getSelectedDevice()
{
    return setting("SelectedDevice").getString();
}

KV::DeviceReference* Controller::findDevice(const std::string& identifier) const
{
    return m_deviceLists.find(identifier);
}

KV::DeviceReference* Controller::findSelectedDevice()
{
    return findDevice(getSelectedDevice());
}

void Controller::setSelectedDevice(const std::string& identifier)
{
    if (hasScanThread() || identifier == getSelectedDevice())
        return;
    setting("SelectedDevice").setString(identifier);
    onDeviceChanged();
}

std::string Controller::getSelectedBrand()
{
    Configuration::Value& value = setting("SelectedBrand");
    const std::string name = value.getString();
    if (findBrand(name))
        return name;
    value.setString(std::string());
    return {};
}

void Controller::setSelectedBrand(const std::string& name)
{
    setting("SelectedBrand").setString(findBrand(name) ? name : std::string());
    onBrandChanged();
}

const BrandDefinition* Controller::findBrand(const std::string& name) const
{
    for (const std::unique_ptr<BrandDefinition>& brand : m_brands)
        if (brand->getDisplayName() == name)
            return brand.get();
    return nullptr;
}

bool Controller::isCategoryEnabled(std::int32_t category)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(setting("EnabledDataTypeCategories").getInt());
    return (bits >> (static_cast<std::uint32_t>(category) % 32u)) & 1u;
}

bool Controller::anyCategoryEnabled()
{
    return setting("EnabledDataTypeCategories").getInt() != 0;
}

void Controller::setCategoryEnabled(std::int32_t category, bool enabled)
{
    Configuration::Value& value = setting("EnabledDataTypeCategories");
    std::uint32_t bits = static_cast<std::uint32_t>(value.getInt());
    const std::uint32_t bit = 1u << (static_cast<std::uint32_t>(category) % 32u);
    bits = enabled ? (bits | bit) : (bits & ~bit);
    value.setInt(static_cast<std::int32_t>(bits));
    onCategoriesChanged();
}

std::string Controller::getCategoryName(std::int32_t category)
{
    switch (category) {
    case dtcImage:
        return "Image";
    case dtcVideo:
        return "Video";
    case dtcAudio:
        return "Audio";
    case dtcOther:
        return "Other";
    default:
        return "None";
    }
}

void Controller::setLanguage(const std::string& languageID)
{
    Translation::TranslationManager* translations = getTranslations();
    if (!translations || languageID == translations->getCurrentLanguageID())
        return;
    if (!translations->setLanguage(languageID)) {
        // The language's file is missing or was skipped: the manager now has none
        // selected, and every text would be empty.
        KV_LOG(kLogTag, Log::kWarning) << "Language " << languageID << " is not available";
        selectFallbackLanguage();
    } else {
        setting("Language").setString(languageID);
    }
    notifyListeners([](Application::ControllerEventHandler& listener) { listener.onTranslationsChanged(); });
}

std::string Controller::getDefaultSaveDirectory()
{
    const std::string documents = Utils::getDocumentsFolder();
    if (!documents.empty() && Utils::createDirectories(documents)) {
        // A text that failed (empty) or names no single folder would make the documents
        // folder itself, or another one, the save directory.
        std::string name = translateUtf8("Generic.SaveDirectory", Translation::VariableSet::empty());
        if (!Utils::isValidFileName(name))
            name = kFallbackSaveDirectoryName;
        return documents + "/" + name;
    }
    const std::string home = getUserHomeFolder();
    return (home == "/" ? std::string() : home) + "/Recovered";
}

std::string Controller::getSaveDirectory()
{
    const std::string directory = setting("SaveDir").getString();
    return directory.empty() ? getDefaultSaveDirectory() : directory;
}

std::string Controller::getRunSaveDirectory()
{
    return m_runSaveDirectory.empty() ? getSaveDirectory() : m_runSaveDirectory;
}

void Controller::setSaveDirectory(const std::string& directory)
{
    setting("SaveDir").setString(directory == getDefaultSaveDirectory() ? std::string() : directory);
    onSaveDirectoryChanged();
}

void Controller::refreshDevices()
{
    // A running scan or save holds references into the lists: they must stay valid; so
    // does a device copy that was left to end on its own.
    if (hasScanThread() || hasSaveThread() || hasAdoptedThreads())
        return;
    m_deviceLists.rebuild(*m_engine, [this](const KV::DeviceReference& device) { return isDeviceIncluded(device); });
    // The devices may have changed: the selected one's check is built afresh.
    m_selectedDeviceCheck.reset();
    // The work directories choose their candidates once, among the volumes of every device,
    // not only the listed ones (describing them reads the system's device folders).
    if (!m_workDirectoriesConfigured) {
        const std::vector<KV::DeviceReference*>& devices = m_deviceLists.getAll();
        m_workDirectories->setVolumes(WorkVolumes().describe({devices.begin(), devices.end()}));
        m_workDirectoriesConfigured = true;
        m_workDirectories->refresh();
        m_workDirectories->configure(setting("WorkDirectories").getString());
        // What runs that were killed left: their finds written whole are kept first (and the
        // part files no save holds in the dated save folders go); then the scratch files no
        // running program holds.
        keepFindsOfStoppedRuns();
        m_workDirectories->removeScratchFiles();
    }
}

std::vector<std::string> Controller::keptFindsParents()
{
    std::vector<std::string> folders = {m_workDirectories->getTempFolder()};
    if (m_workDirectoriesConfigured) {
        for (std::size_t i = 0; i < m_workDirectories->getEntryCount(); ++i)
            folders.push_back(m_workDirectories->getEntry(i).folder);
    } else {
        // Before the devices are listed: the folders the stored setting names
        // ("key|folder|enabled|priority;...").
        std::vector<std::string> entries;
        Utils::split(setting("WorkDirectories").getString(), ";", "", entries);
        for (const std::string& entry : entries) {
            std::vector<std::string> fields;
            Utils::split(entry, "|", "", fields);
            if (fields.size() == 4 && !fields[1].empty())
                folders.push_back(fields[1]);
        }
    }
    std::erase_if(folders, [](const std::string& folder) { return folder.empty(); });
    return folders;
}

void Controller::keepFindsOfStoppedRuns()
{
    // No scratch folder is looked at while this program makes files in them.
    if (hasScanThread())
        return;
    for (const std::string& folder : keptFindsParents())
        keepFindsIn(WorkDirectories::scratchFolderOf(folder));
    listKeptFinds();
    // The part files of a save that was stopped, where its record proves them this
    // program's own, in the dated save folders only (the rest of the save directory is the
    // user's): at every start, not only once the devices are listed.
    if (!hasSaveThread())
        Files::LeftoverFiles::removeStalePartsInOwnFolders(getSaveDirectory(), SaveFolderName::matches);
}

void Controller::listKeptFinds()
{
    std::vector<KeptFinds> listed;
    std::set<std::string> seen;
    for (const std::string& parent : keptFindsParents()) {
        if (!seen.insert(parent).second)
            continue;
        for (const KeptFindsFolder::Found& found : KeptFindsFolder::lookIn(parent)) {
            // One listed before keeps its mark: the device page names only those its listing
            // of the devices found.
            const auto before = std::find_if(m_keptFinds.begin(), m_keptFinds.end(),
                                             [&found](const KeptFinds& kept) { return kept.folder == found.path; });
            const bool byDeviceList = before != m_keptFinds.end() ? before->byDeviceList : m_workDirectoriesConfigured;
            listed.push_back({found.path, found.count, byDeviceList});
        }
    }
    m_keptFinds = std::move(listed);
}

int Controller::startKeptFindsSave(std::size_t index)
{
    if (index >= m_keptFinds.size())
        return ENOENT;
    if (isBusy())
        return EBUSY;
    m_keptSaveEnded = false;
    const int error = m_keptSave.start(m_keptFinds[index].folder, getSaveDirectory(), m_pretendSaveErrors,
                                       [this] { requestSaveTick(); });
    if (error != 0)
        listKeptFinds();
    return error;
}

void Controller::tickKeptFindsSave()
{
    if (m_keptSave.processEvents()) {
        m_keptSaveEnded = true;
        listKeptFinds();
    }
}

std::int32_t Controller::countUnsavedItemsNow()
{
    if (!m_keptSave.isRunning())
        return m_saveRun.countUnsavedItemsNow();
    const std::size_t left = m_keptSave.getTotal() - std::min(m_keptSave.getTotal(), m_keptSave.getSavedNow());
    return static_cast<std::int32_t>(std::min<std::size_t>(left, INT32_MAX));
}

KeptFindsFolder::Outcome Controller::letKeptFindsGo(std::size_t index)
{
    KeptFindsFolder::Outcome outcome;
    if (index >= m_keptFinds.size() || isBusy()) {
        outcome.error = EBUSY;
        return outcome;
    }
    outcome = KeptFindsFolder::letGo(m_keptFinds[index].folder);
    listKeptFinds();
    return outcome;
}

std::u16string Controller::describeKeptFinds(bool byDeviceList) const
{
    std::u16string text;
    for (const KeptFinds& kept : m_keptFinds) {
        if (byDeviceList && !kept.byDeviceList)
            continue;
        Translation::VariableSet variables;
        variables.setInt("KeptCount", static_cast<std::int32_t>(std::min<std::size_t>(kept.count, INT32_MAX)));
        variables.set("KeptFolder", kept.folder);
        if (!text.empty())
            text += u"\n";
        text += translate(byDeviceList ? "PageDevice.KeptFindsText" : "PageWelcome.KeptFindsText", variables);
    }
    return text;
}

void Controller::keepFindsIn(const std::string& scratchFolder)
{
    if (!m_keptFindsLookedAt.insert(scratchFolder).second)
        return;
    // Only a folder that is there: none is made for this.
    struct stat info {};
    if (::lstat(scratchFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    FolderScratchSource source(scratchFolder);
    // A find a stopped save had already saved (copied under its name) is not kept again.
    source.setSaveDirectory(getSaveDirectory());
    if (!source.holdAndClean()) {
        KV_LOG(kLogTag, Log::kWarning) << "Did not look for finds of stopped runs in " << scratchFolder << ": "
                                       << source.getRefusal();
        return;
    }
    // Those that could not be moved stay in the scratch folder under their found names, where
    // no clean-up takes them: the scratch folder is one of the folders then. The list of the
    // folders follows from the disk (listKeptFinds).
    for (const FolderScratchSource::KeptFolder& folder : source.getKeptFolders())
        KV_LOG(kLogTag, Log::kInfo) << "Kept " << folder.count << " finds of a stopped run in " << folder.path;
}

bool Controller::isDeviceIncluded(const KV::DeviceReference& device) const
{
    return DeviceLists::isIncluded(device, getOEMGroup(""));
}

namespace {

Utils::Result openProblemOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
        return Utils::resNotFound;
    case EACCES:
    case EPERM:
        return Utils::resAccessDenied;
    case ENAMETOOLONG:
        return Utils::resNameTooLong;
    default:
        return Utils::resIOError;
    }
}

} // namespace

KV::DeviceReference* Controller::addImageFileDevice(const std::string& path, Utils::Result* problem)
{
    Utils::Result why = Utils::resOK;
    // One file reached by two spellings (a symbolic link, "..", doubled "/") is one device,
    // listed under its canonical path.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        why = openProblemOf(errno);
        KV::DeviceReference* listed = findDevice(path);
        if (!listed && problem)
            *problem = why;
        return listed;
    }
    const std::string canonical = resolved;
    if (!findDevice(canonical)) {
        if (hasScanThread() || hasSaveThread() || m_engine->isScanning()) {
            why = Utils::resBusy;
        } else {
            // Only a regular file that opens for reading becomes a device: the device layer
            // would list anything else as a device that is not ready. Non-blocking, so that a
            // FIFO without a writer does not hang the GUI thread.
            const int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            struct stat info {};
            if (fd < 0)
                why = openProblemOf(errno);
            else if (::fstat(fd, &info) != 0)
                why = openProblemOf(errno);
            else if (!S_ISREG(info.st_mode))
                why = Utils::resNotSupported;
            if (fd >= 0)
                ::close(fd);
            // An image whose copy map does not fit it is refused (resInvalidConfiguration).
            if (why == Utils::resOK)
                why = m_engine->addVirtualDevice(canonical);
            else
                KV_LOG(kLogTag, Log::kWarning) << "Not an image file that can be read: " << canonical;
        }
    }
    refreshDevices();
    KV::DeviceReference* device = findDevice(canonical);
    if (!device && problem)
        *problem = why == Utils::resOK ? Utils::resIOError : why;
    return device;
}

std::shared_ptr<const DeviceIconBitmap> Controller::getDeviceIcon(const KV::DeviceReference& device) const
{
    return m_deviceIcons.getIcon(device);
}

void Controller::loadDeviceIcons()
{
    m_deviceIcons.clear();
    static const char* const kIconGroup = "UI/Config/DeviceList/Icons";
    if (!getOEMGroup("").hasGroup(kIconGroup)) {
        KV_LOG(kLogTag, Log::kWarning) << "The branding has no " << kIconGroup << ": devices get no icons";
        return;
    }
    m_deviceIcons.load(getOEMGroup(kIconGroup));
}

bool Controller::hasSaveThread() const
{
    return isSaving();
}

bool Controller::hasScanThread() const
{
    return m_scanThread != nullptr;
}

bool Controller::isRunActive() const
{
    return hasSaveThread() || (hasScanThread() && !isScanPaused());
}

} // namespace KVApp
