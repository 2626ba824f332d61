// Writes the seed corpus of the firmware-image fuzz target: one valid image of every
// family and bridge from the shared image writer (server/lib/FirmwareImages.h), the
// flawed variants the writer offers, and a few cut or stretched ones, each behind its
// kind byte (see fwimage_entry.h). Files named found_* beside them are inputs the
// fuzzer found, kept as they were. With a second folder it also writes the seeds of the
// flash target (flash_entry.h): an image each drive of that fleet takes, and images whose
// revision bytes are not UTF-8. Build and run:
//   cmake --build BUILD --target make_fwimage_corpus &&
//   BUILD/fuzz/make_fwimage_corpus fuzz/corpus/fwimage fuzz/corpus/flash
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/lib/FirmwareImages.h"

namespace {

using kfwimage::ImageKind;

struct Seed {
    const char* name;
    ImageKind kind;
    const char* revision;
    size_t size;
    bool broken;
    size_t cutTo;  // 0: as written
    const char* stampedModel;
};

// Bytes put over the image after it was written (the QX3 container is sealed again).
struct Patch {
    size_t at = 0;
    const char* bytes = nullptr;
    size_t length = 0;
};

bool write(const std::string& dir, const Seed& s, const Patch& patch = {}) {
    kfwimage::ImageSpec spec;
    spec.kind = s.kind;
    spec.revision = s.revision;
    spec.size = s.size;
    spec.broken = s.broken;
    spec.biosIdentifier = "1a2b";
    if (s.stampedModel) spec.stampedModel = s.stampedModel;
    std::vector<uint8_t> img;
    std::string error;
    if (!kfwimage::writeImage(spec, &img, &error)) {
        std::fprintf(stderr, "%s: %s\n", s.name, error.c_str());
        return false;
    }
    if (s.cutTo) img.resize(s.cutTo);
    if (patch.bytes) {
        std::memcpy(img.data() + patch.at, patch.bytes, patch.length);
        if (s.kind == ImageKind::QX3) {
            const uint16_t sum = kfwimage::checksum16(img.data() + 36, img.size() - 36);
            img[16] = static_cast<uint8_t>(sum);
            img[17] = static_cast<uint8_t>(sum >> 8);
        }
    }
    // The kind byte of the entry: the writer's kinds in the same order, from 0.
    img.insert(img.begin(), static_cast<uint8_t>(static_cast<int>(s.kind) - 1));
    std::FILE* f = std::fopen((dir + "/" + s.name).c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(img.data(), 1, img.size(), f) == img.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_fwimage_corpus DIR [FLASHDIR]\n");
        return 2;
    }
    const Seed seeds[] = {
        {"sf1", ImageKind::SandForce1, "1.4.0", 1024, false, 0, nullptr},
        {"sf2", ImageKind::SandForce2, "2.06", 1024, false, 0, nullptr},
        {"sf2_blank_revision", ImageKind::SandForce2, "2.06", 512, true, 0, nullptr},
        {"torrand1", ImageKind::Torrand1, "3.12", 2048, false, 0, nullptr},
        {"torrand1_odd", ImageKind::Torrand1, "1.13", 2047, false, 0, nullptr},
        {"torrand1_bad_checksum", ImageKind::Torrand1, "3.20", 1024, true, 0, nullptr},
        {"torrand1_cut", ImageKind::Torrand1, "3.20", 2048, false, 560, nullptr},
        {"torrand2", ImageKind::Torrand2, "S5FAM013", 1024, false, 0, nullptr},
        {"torrand2_bad_table", ImageKind::Torrand2, "S5FAM013", 1024, true, 0, nullptr},
        {"qx2", ImageKind::QX2, "QX2.0.9", 2048, false, 0, nullptr},
        {"qx2_stamped", ImageKind::QX2, "QX2.0.9", 2048, false, 0, "KRV QX2 SSD 256GB"},
        {"qx2_bad_container", ImageKind::QX2, "QX2.0.9", 2048, true, 0, nullptr},
        {"qx2_cut_in_model", ImageKind::QX2, "QX2.0.9", 2048, false, 0x400 + 20, nullptr},
        {"qx3", ImageKind::QX3, "Q3.1.0", 1024, false, 0, nullptr},
        {"qx3_bad_container", ImageKind::QX3, "Q3.1.0", 1024, true, 0, nullptr},
        {"qx3_cut", ImageKind::QX3, "Q3.1.0", 1024, false, 716, nullptr},
        {"pcie_bios", ImageKind::PcieBios, "1.2.3", 1024, false, 0, nullptr},
        {"sas_bridge", ImageKind::SasBridge, "10A", 512, false, 0, nullptr},
    };
    for (const Seed& s : seeds)
        if (!write(argv[1], s)) return 1;
    std::printf("%zu seeds\n", sizeof seeds / sizeof seeds[0]);
    if (argc == 2) return 0;

    // SandForce drives take images of 100,000 bytes and more.
    const Seed flash[] = {
        {"sf1", ImageKind::SandForce1, "1.4.1", 196 * 512, false, 0, nullptr},
        {"sf2", ImageKind::SandForce2, "2.07", 196 * 512, false, 0, nullptr},
        {"torrand1", ImageKind::Torrand1, "3.20", 1024, false, 0, nullptr},
        {"torrand1_odd", ImageKind::Torrand1, "3.21", 2047, false, 0, nullptr},
        {"torrand2", ImageKind::Torrand2, "S5FAM014", 1024, false, 0, nullptr},
        {"qx2", ImageKind::QX2, "QX2.1.0", 2048, false, 0, nullptr},
        {"qx3", ImageKind::QX3, "Q3.1.1", 1024, false, 0, nullptr},
        {"qx3_720", ImageKind::QX3, "Q3.1.2", 720, false, 0, nullptr},
        {"qx3_bad_container", ImageKind::QX3, "Q3.1.3", 1024, true, 0, nullptr},
    };
    for (const Seed& s : flash)
        if (!write(argv[2], s)) return 1;
    // Revisions that are bytes, not text.
    const Seed t2 = {"torrand2_revision_bytes", ImageKind::Torrand2, "S5FAM014", 1024, false, 0, nullptr};
    const Seed q3 = {"qx3_revision_bytes", ImageKind::QX3, "Q3.1.4", 720, false, 0, nullptr};
    if (!write(argv[2], t2, {kfwimage::kTorrand2HeaderOffset + kfwimage::kTorrandRevisionInHeader, "S5\xc0\xaf\xff" "14 ", 8}) ||
        !write(argv[2], q3, {kfwimage::kQx3RevisionOffset, "Q3\xe9\x80\xed\xa0", 6}))
        return 1;
    std::printf("%zu flash seeds\n", sizeof flash / sizeof flash[0] + 2);
    return 0;
}
