// The main board's small register blocks: input ports and EEPROM lines, the system registers with
// the CROM bank, the JTAG lines and the interrupt controller, the serial port to the sound board,
// the clock's window and the PCI host bridge's configuration space.
#include "m3/bus/bus.hpp"

namespace m3 {

uint8_t Bus::io_read(uint32_t offset) {
  switch (offset % 0x40) {
    case 0x00: return io_control;
    case 0x04:
      // Bit 0 of io_control picks which input byte appears here; in the second one, bit 0x20 is
      // replaced by the EEPROM's data line.
      if (io_control & 1) return uint8_t((inputs[1] & 0xDF) | (eeprom.data_out(cycle()) ? 0x20 : 0));
      return inputs[0];
    case 0x08: return inputs[2];
    case 0x0C: return inputs[3];
    default: return 0xFF;
  }
}

void Bus::io_write(uint32_t offset, uint8_t byte) {
  if (offset % 0x40 != 0) return;
  eeprom.write_pins(byte & 0x40, byte & 0x80, byte & 0x20, cycle());
  io_control = byte;
}

uint8_t Bus::system_read(uint32_t offset) {
  switch (offset) {
    case 0x08: return uint8_t(bank_register);
    case 0x10: return jtag.tdo ? 0x20 : 0x00;
    case 0x14: return uint8_t(enabled);
    // Only the low eight bits show, so the DMA interrupt, 0x100, can't be seen in this register.
    case 0x18: return uint8_t(pending);
    default: return 0xFF;
  }
}

void Bus::system_write(uint32_t offset, uint8_t byte) {
  switch (offset) {
    case 0x08:
      bank_register = byte;
      // The bank is the inverted low nibble: 0xFF selects bank 0 and 0xFD bank 2. The byte is also
      // kept whole, because reads return it as written.
      crom_bank = ~uint32_t(byte) & 0x0F;
      return;
    case 0x0C: jtag.write_pins(byte & 0x40, byte & 0x04, byte & 0x20, byte & 0x80); return;
    case 0x14:
      enabled = byte;
      interrupt_changed();
      return;
    case 0x18: acknowledge(byte); return;
    default: return;
  }
}

// Bit 0x40 stands for a ready transmitter, so acknowledging it while the USART is still ready
// raises it again at once. With serial_direct it stays cleared.
void Bus::acknowledge(uint8_t bits) {
  pending &= ~uint32_t(bits);
  interrupt_changed();
  if (!serial_direct && (bits & 0x40) && usart.transmitter_ready()) raise(0x40);
}

void Bus::serial_catch_up(uint64_t cycle_now) {
  usart.advance(cycle_now);
  // Moves finished bytes to serial_out, then clears the USART's list so the next call doesn't
  // deliver them twice.
  if (!usart.sent.empty()) {
    serial_out.insert(serial_out.end(), usart.sent.begin(), usart.sent.end());
    serial_total += usart.sent.size();
    usart.sent.clear();
  }
  const bool ready = usart.transmitter_ready();
  // Flips the bit only when it disagrees with the transmitter, so interrupt_changed isn't called
  // when nothing changed.
  if (ready != bool(pending & 0x40)) {
    pending ^= 0x40;
    interrupt_changed();
  }
}

uint8_t Bus::uart_read(uint32_t offset) {
  if (offset % 16 != 4) return 0;
  if (serial_direct) return 0x83;
  const uint64_t t = cycle();
  const uint8_t status = usart.read_status(t);
  serial_catch_up(t);
  return status;
}

void Bus::uart_write(uint32_t offset, uint8_t byte) {
  const uint32_t reg = offset % 16;
  if (reg != 0 && reg != 4) return;
  const uint64_t t = cycle();
  if (reg == 4) {
    serial_control = byte;
    // Without the USART's timing, a control byte with bit 0x20 clear just drops the transmit
    // interrupt; one with it set leaves `pending` alone.
    if (serial_direct) {
      if (byte & 0x20) return;
      pending &= ~0x40u;
      interrupt_changed();
      return;
    }
    usart.write_control(byte, t);
  } else {
    if (serial_direct) {
      // The byte counts as sent immediately, stamped with the current cycle, and the USART never
      // sees it.
      serial_out.push_back({byte, t});
      ++serial_total;
      pending &= ~0x40u;
      interrupt_changed();
      return;
    }
    usart.write_data(byte, t);
  }
  serial_catch_up(t);
  after_io();
}

uint8_t Bus::rtc_read(uint32_t offset) {
  switch (offset % 4) {
    case 0: return rtc.read_register(offset / 4, cycle());
    case 1: return 3;
    default: return 0;
  }
}

void Bus::rtc_write(uint32_t offset, uint8_t byte) {
  if (offset % 4 == 0) rtc.write_register(offset / 4, byte, cycle());
}

uint8_t Bus::config_data_read(uint32_t address) {
  const uint32_t device = config_address & 0xFFFF00;
  const uint32_t reg = (config_address & 0xFC) | (address % 4);
  // The address register picks the device and the aligned register, and the access's low two bits
  // pick the byte. With config_address 0x80006800, four successive bytes read DB, 11, 86, 17.
  if (device == 0x6800) return reg < 4 ? uint8_t(0x178611DBu >> (reg * 8)) : 0;
  if (device == 0) return config_space[reg];
  return 0xFF;
}

void Bus::config_data_write(uint32_t address, uint8_t byte) {
  // Only the bridge itself, device 0, accepts writes; for any other device the byte is dropped.
  if ((config_address & 0xFFFF00) != 0) return;
  config_space[(address % 4) | (config_address & 0xFC)] = byte;
}

}  // namespace m3
