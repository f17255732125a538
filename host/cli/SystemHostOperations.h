#pragma once
// The host tool's steps on the real system: the user's store and journal, displays,
// staging folders, plug-in registry and wallpaper agent.

#include <atomic>
#include <memory>
#include <optional>

#include "common/PromptThread.h"

#include "host/cli/HostOperations.h"
#include "host/staging/LockScreenVideoLibrary.h"
#include "host/store/LockScreenStoreTransaction.h"

namespace orvane::host {

// Not final: a test driver derives from it to stand in for single steps.
class SystemHostOperations : public HostOperations {
public:
    ~SystemHostOperations() override { copyAbandoned_ = true; }

    // The store edit on the user's store and journal, against the user's wallpaper agent.
    static LockScreenStoreTransaction::Environment storeTransactionEnvironment();

    Result<std::vector<std::string>> displayUUIDs(
        const std::optional<WallpaperDisplaySelection::Selection>& selection) override;
    Result<plist::Dictionary> baseline() override;
    Result<plist::Dictionary> readStore() override;
    Result<plist::Array> records() override;
    Result<void> preserveDesktops(const std::vector<std::string>& displays,
                                  const std::function<void()>& picturesInHand) override;
    Result<void> checkVideo(const std::string& videoPath, const std::string& id) override;
    Result<std::string> stageVideo(const std::string& videoPath, const std::string& id, const std::string& name,
                                   const std::set<std::string>& protectedIDs) override;
    Result<void> registerExtension() override;
    void notify(std::string_view name) override;
    void prepareNotify() override;
    Result<void> withStoreLock(const std::function<Result<void>()>& body) override;
    void prepareStoreEdit(const std::string& slot, const std::vector<std::string>& displays, bool all) override;
    Result<void> applyStoreEdit(const std::string& slot, const std::vector<std::string>& displays, bool all) override;
    Result<void> restoreStoreEdit() override;
    Result<void> removeObsoleteSlots(const std::set<std::string>& keeping) override;

protected:
    // applyStoreEdit in the given environment, with the edit prepared for the same arguments.
    Result<void> applyStoreEdit(const std::string& slot, const std::vector<std::string>& displays, bool all,
                                const LockScreenStoreTransaction::Environment& environment);

private:
    // What checkVideo learnt, for the staging of the same video, and the copy for the staging,
    // made beside the video's inspection and the pictures.
    struct CheckedVideo {
        std::string videoPath;
        std::string id;
        LockScreenVideoLibrary::VideoFacts facts;
        std::unique_ptr<Beside<Result<UnlinkedCopy>>> copy;
    };
    // Set when the run ends: a copy ahead that the staging never took need not be finished.
    // Declared first, so that it outlives the copy.
    std::atomic<bool> copyAbandoned_ = false;
    std::optional<CheckedVideo> checked_;
    // The edit prepareStoreEdit made ready; a failed preparation leaves none, and the edit is
    // then made, and fails, in applyStoreEdit.
    std::optional<LockScreenStoreTransaction::PreparedApply> preparedEdit_;
};

}  // namespace orvane::host
