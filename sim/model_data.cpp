// The models the simulated app starts with.
#include "sim/model_store.h"

namespace kestrova::sim {

using namespace ControlAPI;

namespace {

constexpr std::int64_t MB = 1'000'000;

SimModel make(std::string id, std::string backend, std::string role, std::string displayName,
              std::optional<std::string> size, std::optional<std::string> languages,
              std::int64_t downloadBytes, bool downloaded) {
    SimModel m;
    m.entry.id = std::move(id);
    m.entry.backend = std::move(backend);
    m.entry.role = std::move(role);
    m.entry.displayName = std::move(displayName);
    m.entry.size = std::move(size);
    m.entry.languages = std::move(languages);
    m.entry.source = rawValue(ModelSource::catalog);
    m.latestBuild = "2026.09.1";
    if (downloadBytes > 0) m.entry.downloadBytes = downloadBytes;
    if (downloaded) {
        m.entry.downloaded = true;
        m.entry.installState = rawValue(InstallState::verified);
        m.entry.build = m.latestBuild;
        m.entry.updateAvailable = false;
        if (downloadBytes > 0) m.entry.installedBytes = downloadBytes + downloadBytes / 20;
        m.installedAt = "2026-10-14T09:12:44Z";
        m.checkedAt = "2026-12-01T18:03:10Z";
    }
    return m;
}

}  // namespace

std::vector<SimModel> builtInModels() {
    std::vector<SimModel> models;

    auto parakeet = make("parakeet-tdt-0.6b-v3", "fluidaudio", "stt", "Parakeet TDT 0.6B v3",
                         "640 MB", "25 European languages", 640 * MB, true);
    parakeet.sources = {"huggingface.co/FluidInference/parakeet-tdt-0.6b-v3-coreml"};
    parakeet.licenses = {"CC-BY-4.0"};
    parakeet.entry.credit = "NVIDIA NeMo, converted to Core ML by FluidInference";
    parakeet.entry.license = "CC-BY-4.0";
    models.push_back(parakeet);

    auto turbo = make("whisper-large-v3-turbo", "whisperkit", "stt", "Whisper Large v3 Turbo",
                      "1.6 GB", "99 languages", 1600 * MB, true);
    turbo.entry.installState = rawValue(InstallState::unverified);
    turbo.entry.updateAvailable = true;
    turbo.entry.updateNote = "installs the verified build over files that match none";
    turbo.allowedAt = "2026-11-20T08:41:00Z";
    turbo.differingFiles = {"AudioEncoder.mlmodelc/weights/weight.bin"};
    turbo.missingFiles = {"TextDecoder.mlmodelc/metadata.json"};
    turbo.sources = {"huggingface.co/argmaxinc/whisperkit-coreml"};
    turbo.licenses = {"MIT"};
    turbo.entry.credit = "OpenAI Whisper, converted by Argmax";
    models.push_back(turbo);

    auto small = make("whisper-small", "whisperkit", "stt", "Whisper Small", "487 MB",
                      "99 languages", 487 * MB, false);
    small.sources = {"huggingface.co/argmaxinc/whisperkit-coreml"};
    small.licenses = {"MIT"};
    models.push_back(small);

    auto medium = make("whisper-medium", "whisperkit", "stt", "Whisper Medium", "1.5 GB",
                       "99 languages", 1530 * MB, true);
    medium.entry.installState = rawValue(InstallState::damaged);
    medium.failures = {{"MelSpectrogram.mlmodelc/weights/weight.bin", "digest_mismatch",
                        "MelSpectrogram.mlmodelc/weights/weight.bin does not match its digest"},
                       {"config.json", "missing", "config.json is missing"}};
    medium.sources = {"huggingface.co/argmaxinc/whisperkit-coreml"};
    medium.licenses = {"MIT"};
    models.push_back(medium);

    auto moonshine = make("moonshine-base", "mlx", "stt", "Moonshine Base", "245 MB", "English",
                          245 * MB, false);
    moonshine.entry.isNew = true;
    moonshine.sources = {"huggingface.co/UsefulSensors/moonshine"};
    moonshine.licenses = {"MIT"};
    models.push_back(moonshine);

    auto appleSpeech = make("apple-speech", "apple", "stt", "Apple Speech", std::nullopt,
                            "Many languages", 0, true);
    appleSpeech.entry.source.reset();
    appleSpeech.entry.installState.reset();
    appleSpeech.entry.build.reset();
    appleSpeech.entry.updateAvailable.reset();
    appleSpeech.notices = {"Runs on the system's own speech engine"};
    models.push_back(appleSpeech);

    auto v2 = make("whisper-large-v2", "whisperkit", "stt", "Whisper Large v2", "3.1 GB",
                   "99 languages", 3090 * MB, true);
    v2.entry.installState = rawValue(InstallState::unchecked);
    v2.entry.build = "2024.03.2";
    v2.entry.source = rawValue(ModelSource::installed);
    v2.entry.withdrawnReason = "superseded by Whisper Large v3 Turbo";
    v2.withdrawnSeverity = "quality";
    v2.withdrawnSince = "2026-06-01";
    v2.alternative = "whisper-large-v3-turbo";
    v2.installedAt = "2024-05-02T11:20:00Z";
    v2.checkedAt.reset();
    v2.sources = {"huggingface.co/argmaxinc/whisperkit-coreml"};
    v2.licenses = {"MIT"};
    models.push_back(v2);

    auto appleAI = make(std::string(appleIntelligenceModelId), "apple", "chat",
                        "Apple Intelligence", std::nullopt, std::nullopt, 0, true);
    appleAI.entry.source.reset();
    appleAI.entry.installState.reset();
    appleAI.entry.build.reset();
    appleAI.entry.updateAvailable.reset();
    models.push_back(appleAI);

    auto qwen = make("qwen3-4b", "mlx", "chat", "Qwen3 4B Instruct", "2.3 GB", std::nullopt,
                     2280 * MB, false);
    qwen.entry.isNew = true;
    qwen.sources = {"huggingface.co/mlx-community/Qwen3-4B-4bit"};
    qwen.licenses = {"Apache-2.0"};
    models.push_back(qwen);

    auto gemma =
        make("gemma-3-1b", "cactus", "chat", "Gemma 3 1B", "806 MB", std::nullopt, 806 * MB, true);
    gemma.entry.build = "2026.05.3";
    gemma.entry.updateAvailable = true;
    gemma.entry.updateNote = "faster prompt processing";
    gemma.sources = {"huggingface.co/Cactus-Compute/gemma-3-1b"};
    gemma.licenses = {"Gemma Terms of Use"};
    gemma.notices = {"Use is subject to the Gemma Prohibited Use Policy"};
    models.push_back(gemma);

    auto phi = make("phi-3-mini", "mlx", "chat", "Phi-3 Mini Instruct", "2.2 GB", std::nullopt,
                    2150 * MB, true);
    phi.entry.withdrawnReason = "the licence of new downloads changed";
    phi.withdrawnSeverity = "legal";
    phi.withdrawnSince = "2026-11-02";
    phi.alternative = "qwen3-4b";
    phi.sources = {"huggingface.co/mlx-community/Phi-3-mini-4k-instruct-4bit"};
    phi.licenses = {"MIT"};
    models.push_back(phi);

    for (auto& m : models)
        m.entry.license = m.licenses.empty() ? std::nullopt : std::optional(m.licenses.front());
    return models;
}

void addGeneratedModels(std::vector<SimModel>& models, std::int32_t count) {
    for (std::int32_t i = 1; i <= count; ++i) {
        const std::string number = std::to_string(i);
        auto m = make("generated-model-" + number, i % 3 == 0 ? "cactus" : "mlx",
                      i % 2 == 0 ? "chat" : "stt", "Generated Model " + number,
                      std::to_string(100 + i % 900) + " MB", "English", (100 + i % 900) * MB,
                      i % 10 == 0);
        m.licenses = {"MIT"};
        models.push_back(std::move(m));
    }
}

}  // namespace kestrova::sim
