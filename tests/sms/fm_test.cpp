// The YM2413 FM unit: key on and off, envelopes, rhythm key flags, the register image and the
// output limits.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sms/fm.h"
#include "sms/sms.h"

namespace {

class SmsFmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sms_fm_init_tables(SMS_PSG_CLOCK, SMS_SAMPLE_RATE);
        chip_ = sms_fm_create();
        ASSERT_NE(chip_, nullptr);
    }
    void TearDown() override { sms_fm_destroy(chip_); }
    void w(uint32_t reg, uint32_t value) { sms_fm_write_register(chip_, reg, value); }
    int peak(int samples) {
        int most = 0;
        for (int i = 0; i < samples; i++)
            most = std::max(most, std::abs(int(sms_fm_sample(chip_))));
        return most;
    }
    SmsFmChip* chip_ = nullptr;
};

TEST_F(SmsFmTest, KeyOnSoundsAndKeyOffReleasesOnlyTheCarrier) {
    EXPECT_EQ(peak(200), 0);
    w(0x30, 0x10); // instrument 1, full volume
    w(0x10, 0xAB);
    w(0x20, 0x1A); // key on, block 5
    EXPECT_GT(peak(2000), 100);
    const int mod_state = chip_->ops[0]->env_state;
    w(0x20, 0x0A); // key off
    EXPECT_EQ(chip_->ops[1]->env_state, 5);
    EXPECT_EQ(chip_->ops[0]->env_state, mod_state);
}

TEST_F(SmsFmTest, AttackRatesAndSustain) {
    // User instrument: carrier AR 15 reaches full level in one sample; modulator AR 0 never
    // leaves the attack.
    w(0x05, 0xF0);
    w(0x04, 0x00);
    w(0x01, 0x20); // carrier EG 1: held at the sustain level
    w(0x07, 0x00);
    w(0x30, 0x00);
    w(0x20, 0x10);
    sms_fm_sample(chip_);
    EXPECT_EQ(chip_->ops[1]->env_state, 2);
    EXPECT_EQ(chip_->ops[0]->env_state, 1);
    peak(100);
    EXPECT_EQ(chip_->ops[1]->env_state, 3);
    EXPECT_EQ(chip_->ops[0]->env_state, 1);
}

TEST_F(SmsFmTest, RhythmBassDrumIsNotRestartedAndSwitchingSilencesIdleVoices) {
    w(0x0E, 0x20); // rhythm on: every rhythm operator without a key flag is finished
    for (int op = 12; op < 18; op++)
        EXPECT_EQ(chip_->ops[op]->env_state, 6) << op;
    w(0x0E, 0x30); // bass drum on
    EXPECT_EQ(chip_->ops[13]->env_state, 1);
    peak(50);
    const int state = chip_->ops[13]->env_state;
    const uint32_t phase = chip_->ops[13]->env_phase;
    w(0x26, 0x10); // key on through $26 while bit 4 of $0E holds it: no restart
    EXPECT_EQ(chip_->ops[13]->env_state, state);
    EXPECT_EQ(chip_->ops[13]->env_phase, phase);
}

TEST_F(SmsFmTest, UnusedRegistersOnlyChangeTheImage) {
    for (uint32_t reg : {0x08u, 0x0Du, 0x0Fu, 0x19u, 0x1Fu, 0x29u, 0x2Fu, 0x39u, 0x3Fu}) {
        w(reg, 0xA5);
        EXPECT_EQ(chip_->regs[reg], 0xA5);
    }
    EXPECT_EQ(peak(100), 0);
}

TEST_F(SmsFmTest, OutputSaturates) {
    chip_->master_volume = 1 << 20;
    for (int c = 0; c < 9; c++) {
        w(0x30 + c, 0x30);
        w(0x10 + c, 0x80);
        w(0x20 + c, 0x1C);
    }
    int high = 0, low = 0;
    for (int i = 0; i < 4000; i++) {
        const int16_t s = sms_fm_sample(chip_);
        high += s == 32767;
        low += s == -32768;
    }
    EXPECT_GT(high, 0);
    EXPECT_GT(low, 0);
}

} // namespace
