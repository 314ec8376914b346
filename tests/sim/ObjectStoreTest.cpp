/*
 * Checks the simulated object store through its public calls: values are seeded or written under
 * an index and sub-index, then read back as bytes, text or a number. A strict and a lenient store
 * get the same requests for an unknown object to show where they differ, and armed refusals and
 * read-only marks are shown to override a normal access. Each test builds its own stores, so no
 * state passes between them.
 */
#include "sim/ObjectStore.h"

#include <gtest/gtest.h>

using sim::ObjectStore;

TEST(ObjectStore, SeededValuesReadBackCutToTheLengthAsked) {
    ObjectStore store(ObjectStore::Mode::Strict);
    store.Seed(0x6041, 0, 0x1234, 2);
    store.SeedText(0x100A, 0, "0104");
    std::vector<uint8_t> d;
    EXPECT_EQ(store.Read(0x6041, 0, 4, d), 0u);
    EXPECT_EQ(d, (std::vector<uint8_t>{0x34, 0x12}));   // its own size, not the length asked
    EXPECT_EQ(store.Read(0x100A, 0, 2, d), 0u);
    EXPECT_EQ(d, (std::vector<uint8_t>{'0', '1'}));
    EXPECT_EQ(store.Text(0x100A, 0), "0104");
}

TEST(ObjectStore, StrictRefusesUnknownObjectsLenientAnswersZerosAndStores) {
    ObjectStore strict(ObjectStore::Mode::Strict), lenient(ObjectStore::Mode::Lenient);
    std::vector<uint8_t> d;
    const uint8_t v[2] = {1, 2};
    EXPECT_EQ(strict.Read(0x2000, 1, 2, d), sim::SDO_ABORT_NO_OBJECT);
    EXPECT_EQ(strict.Write(0x2000, 1, v, 2), sim::SDO_ABORT_NO_OBJECT);
    EXPECT_FALSE(strict.Has(0x2000, 1));
    EXPECT_EQ(lenient.Read(0x2000, 1, 3, d), 0u);
    EXPECT_EQ(d, (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(lenient.Write(0x2000, 1, v, 2), 0u);
    // The first byte is the lowest: {1, 2} gives 1 + 2 * 256 = 0x0201.
    EXPECT_EQ(lenient.Value(0x2000, 1), 0x0201u);
    // Both journal the write, refused or stored.
    ASSERT_EQ(strict.Writes().size(), 1u);
    EXPECT_EQ(strict.Writes()[0].result, sim::SDO_ABORT_NO_OBJECT);
    EXPECT_EQ(lenient.WriteCount(0x2000, 1), 1);
}

TEST(ObjectStore, RefusalsCountDownAndReadOnlyObjectsKeepTheirValue) {
    ObjectStore store;
    store.Seed(0x100C, 0, 250, 2);
    store.SetReadOnly(0x100C, 0);
    const uint8_t v[2] = {0, 0};
    EXPECT_EQ(store.Write(0x100C, 0, v, 2), sim::SDO_ABORT_READ_ONLY);
    EXPECT_EQ(store.Value(0x100C, 0), 250u);

    // Reads and writes draw on the same count of 2: the write below takes one refusal and the read
    // the other.
    store.Refuse(0x6040, 0, sim::SDO_ABORT_GENERAL, 2);
    EXPECT_EQ(store.Write(0x6040, 0, v, 2), sim::SDO_ABORT_GENERAL);
    std::vector<uint8_t> d;
    EXPECT_EQ(store.Read(0x6040, 0, 2, d), sim::SDO_ABORT_GENERAL);
    EXPECT_EQ(store.Write(0x6040, 0, v, 2), 0u);   // the two refusals are used up
}
