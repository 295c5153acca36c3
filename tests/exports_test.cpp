// Every shared library exports exactly the names written here, nothing more and nothing less:
// a deliverable its entry points, the platform layer its interface, the virtual keyboard its
// model. The lists are kept by hand on purpose: a name that appears in a library's dynamic symbol
// table without being meant to (a standard-library template instance, an internal helper of the
// platform) or disappears from it fails here. C++ names are compared demangled, with the standard
// string types written short.
#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// One library file name and the exact set of names it must export, each written as readable()
// renders it. Order inside the set does not matter, and a duplicate written twice counts once.
struct Exports {
  const char* library;
  std::set<std::string> names;
};

// Shared by the two interface libraries, so both are held to one identical set. A name added to or
// dropped from one of them alone fails here.
const std::set<std::string> kInterfaceEntries = {
    "TimeoutTimerProc",  "UploadTimerProc",   "get_zpx_header",   "vdd_EF_available",
    "vdd_EF_get",        "vdd_kbd_capture",   "vdd_kbd_clr",      "vdd_kbd_release",
    "vdd_sendbyte",      "vdd_translate_off", "vdd_translate_on", "zpx_chk_interface",
    "zpx_clear_USB",     "zpx_close_USB",     "zpx_download",     "zpx_echo_check",
    "zpx_get_block_USB", "zpx_get_interface", "zpx_read_USB",     "zpx_refresh",
    "zpx_set_interface", "zpx_snd_cmd",       "zpx_snd_direct",   "zpx_snd_interface",
    "zpx_upload",
};

// Every lib*.so in the executable directory must have an entry here. C names appear as in the
// symbol table. C++ names appear demangled, with [abi:cxx11] tags kept and std::function or chrono
// types spelled out as the demangler prints them. Vtable and type-information symbols appear as
// "vtable for" and "typeinfo for".
const Exports kExports[] = {
    // The keytable compiler: its two entry points.
    {"libzpxc32.so",
     {
         "ScanToASCII",
         "zpxc",
     }},
    // The keyboard interface library: its 25 entry points; its serial variant the same.
    {"libzpxi32.so", kInterfaceEntries},
    {"libzpxirs232.so", kInterfaceEntries},
    // The service function library: its entry points for applications and the interface
    // library, and the hook and timer procedures it hands to the system.
    {"libzpxfunc.so",
     {
         "CaptureTimerProc",
         "KeyTimerProc",
         "KeybrdHook",
         "RefreshTimerProc",
         "TimerProc",
         "load_zpxi32",
         "sendbyte",
         "unload_zpxi32",
         "zpx_bar_autoinput_off",
         "zpx_bar_autoinput_on",
         "zpx_bar_read_data",
         "zpx_barcode_config",
         "zpx_barcode_data",
         "zpx_beep",
         "zpx_callback_barcode",
         "zpx_callback_data_capture",
         "zpx_callback_displaycomplete",
         "zpx_callback_functioncard",
         "zpx_callback_keyhook",
         "zpx_callback_keylock",
         "zpx_capture_data",
         "zpx_captured",
         "zpx_close",
         "zpx_display",
         "zpx_display_close",
         "zpx_display_data",
         "zpx_display_open",
         "zpx_fat_finger_off",
         "zpx_fat_finger_on",
         "zpx_fc_autoinput_off",
         "zpx_fc_autoinput_on",
         "zpx_fc_read_data",
         "zpx_get_barcode",
         "zpx_get_char_barcode",
         "zpx_get_char_functioncard",
         "zpx_get_char_keylock",
         "zpx_get_char_track1",
         "zpx_get_char_track2",
         "zpx_get_char_track3",
         "zpx_get_data_capture",
         "zpx_get_functioncard",
         "zpx_get_keylock",
         "zpx_get_language",
         "zpx_kl_autoinput_off",
         "zpx_kl_autoinput_on",
         "zpx_kl_read_data",
         "zpx_kvk_mode1",
         "zpx_kvk_mode2",
         "zpx_kvk_read_data",
         "zpx_msr_autoinput_off",
         "zpx_msr_autoinput_on",
         "zpx_msr_callback_track1",
         "zpx_msr_callback_track2",
         "zpx_msr_callback_track3",
         "zpx_msr_cancel_read",
         "zpx_msr_delete_data",
         "zpx_msr_get_track1",
         "zpx_msr_get_track2",
         "zpx_msr_get_track3",
         "zpx_msr_read_data",
         "zpx_msr_set_leds",
         "zpx_msr_set_tracks",
         "zpx_open",
         "zpx_sendstring",
         "zpx_set_interface",
         "zpx_set_language",
         "zpx_snd_data",
         "zpx_vba_display",
     }},
    // The platform layer: its interface, the names its headers mark ZPX_PLATFORM_API.
    {"libzpxplatform.so",
     {
         "zpx_platform_pump",
         "zpx_platform_queue_fd",
         "platform::Deadline::Deadline(long)",
         "platform::Deadline::expired() const",
         "platform::Deadline::remaining() const",
         "platform::Event::create(std::string const&, bool, bool, bool*, platform::NamedError*)",
         "platform::Event::open(std::string const&, platform::NamedError*)",
         "platform::Event::pulse()",
         "platform::Event::reset()",
         "platform::Event::set()",
         "platform::Event::wait(long)",
         "platform::Event::wait_any(platform::Event* const*, unsigned long, long)",
         "platform::Event::~Event()",
         "platform::IniFile::IniFile()",
         "platform::IniFile::IniFile(platform::IniFile const&)",
         "platform::IniFile::IniFile(platform::IniFile&&)",
         "platform::IniFile::from_text(std::string const&)",
         "platform::IniFile::key_exists(std::string const&, std::string const&) const",
         "platform::IniFile::load(std::string const&)",
         "platform::IniFile::operator=(platform::IniFile const&)",
         "platform::IniFile::operator=(platform::IniFile&&)",
         "platform::IniFile::problem[abi:cxx11]() const",
         "platform::IniFile::read_integer(std::string const&, std::string const&, int) const",
         "platform::IniFile::read_profile_int(std::string const&, std::string const&, int) const",
         "platform::IniFile::read_string(std::string const&, std::string const&, std::string "
         "const&, unsigned long) const",
         "platform::IniFile::readable() const",
         "platform::IniFile::section_exists(std::string const&) const",
         "platform::IniFile::~IniFile()",
         "platform::KeyboardDevice::close()",
         "platform::KeyboardDevice::control(unsigned int, void const*, unsigned long, void*, "
         "unsigned long, unsigned long*)",
         "platform::KeyboardDevice::open(std::string const&, platform::DeviceError*)",
         "platform::KeyboardDevice::~KeyboardDevice()",
         "platform::Library::Library(platform::Library&&)",
         "platform::Library::load(std::string const&)",
         "platform::Library::locate(std::string const&)",
         "platform::Library::operator=(platform::Library&&)",
         "platform::Library::path[abi:cxx11]() const",
         "platform::Library::release()",
         "platform::Library::symbol(std::string const&)",
         "platform::Library::~Library()",
         "platform::Registry::Registry()",
         "platform::Registry::Registry(platform::Registry const&)",
         "platform::Registry::Registry(platform::Registry&&)",
         "platform::Registry::diagnostics[abi:cxx11]() const",
         "platform::Registry::from_text(std::string const&)",
         "platform::Registry::key_exists(std::string const&) const",
         "platform::Registry::open_default()",
         "platform::Registry::open_file(std::string const&)",
         "platform::Registry::operator=(platform::Registry const&)",
         "platform::Registry::operator=(platform::Registry&&)",
         "platform::Registry::read(std::string const&, std::string const&, platform::RegValue&) "
         "const",
         "platform::Registry::read_dword(std::string const&, std::string const&, unsigned int&) "
         "const",
         "platform::Registry::read_string(std::string const&, std::string const&, std::string&) "
         "const",
         "platform::Registry::problem[abi:cxx11]() const",
         "platform::Registry::source[abi:cxx11]() const",
         "platform::Registry::value_names(std::string const&) const",
         "platform::Registry::~Registry()",
         "platform::SerialPort::close()",
         "platform::SerialPort::device_path(std::string const&)",
         "platform::SerialPort::get_settings(platform::LineSettings&)",
         "platform::SerialPort::get_timeouts(platform::Timeouts&)",
         "platform::SerialPort::holder(std::string const&)",
         "platform::SerialPort::open(std::string const&, platform::SerialError*, std::string*)",
         "platform::SerialPort::purge(bool, bool)",
         "platform::SerialPort::read(void*, unsigned long, unsigned long&)",
         "platform::SerialPort::set_buffer_sizes(unsigned long, unsigned long)",
         "platform::SerialPort::set_settings(platform::LineSettings const&)",
         "platform::SerialPort::set_timeouts(platform::Timeouts const&)",
         "platform::SerialPort::write(void const*, unsigned long, unsigned long&)",
         "platform::SerialPort::~SerialPort()",
         "platform::SharedMemory::create(std::string const&, unsigned long, bool*, "
         "platform::NamedError*)",
         "platform::SharedMemory::lock()",
         "platform::SharedMemory::open(std::string const&, platform::NamedError*)",
         "platform::SharedMemory::unlock()",
         "platform::SharedMemory::~SharedMemory()",
         "platform::VersionRecord::string_value(std::string const&, std::string const&) const",
         "platform::append_private(std::string const&, std::string_view, unsigned long, "
         "std::string*)",
         "platform::call_next_hook(unsigned int, int, unsigned long, long)",
         "platform::cp1252_to_utf8(std::string const&)",
         "platform::current_thread_id()",
         "platform::dispatch_message(platform::ThreadMessage const&)",
         "platform::executable_dir[abi:cxx11]()",
         "platform::executable_path[abi:cxx11]()",
         "platform::file_version_text(std::string const&)",
         "platform::foreign_link_problem(std::string const&, std::string*)",
         "platform::get_message(platform::ThreadMessage&)",
         "platform::input_thread()",
         "platform::install_keyboard_hook(std::function<long (int, unsigned long, long)>)",
         "platform::kbc_command_byte()",
         "platform::key_state(unsigned char)",
         "platform::keyboard_device_capturing()",
         "platform::keyboard_link()",
         "platform::key_file_problem(int, std::string const&, unsigned long)",
         "platform::keyboard_typed(unsigned char)",
         "platform::kill_timer(unsigned int)",
         "platform::message_box(platform::MsgBox const&)",
         "platform::message_box(std::string const&, std::string const&, platform::MsgButtons, "
         "platform::MsgIcon)",
         "platform::named_object_namespace[abi:cxx11]()",
         "platform::named_object_refusal[abi:cxx11]()",
         "platform::now()",
         "platform::open_output(std::string const&, int, unsigned int, std::string*)",
         "platform::open_text_viewer(std::string const&)",
         "platform::packed_version(platform::SystemVersion const&)",
         "platform::peek_message(platform::ThreadMessage&, bool)",
         "platform::port_read(unsigned short)",
         "platform::port_write(unsigned short, unsigned char)",
         "platform::post_message(unsigned int, platform::ThreadMessage)",
         "platform::post_quit(int)",
         "platform::private_object_problem(int, std::string const&)",
         "platform::pump_messages()",
         "platform::pump_until(std::function<bool ()> const&, long)",
         "platform::queue_fd()",
         "platform::queue_ready(std::string*)",
         "platform::read_version_record(std::string const&, platform::VersionError&)",
         "platform::real_duration(long)",
         "platform::real_duration_us(long)",
         "platform::remove_keyboard_hook(unsigned int)",
         "platform::reset_keyboard_devices()",
         "platform::reset_keyboard_input()",
         "platform::reset_timer(unsigned int, long, std::function<void (unsigned int)>)",
         "platform::run_keyboard_hooks(unsigned long, long)",
         "platform::set_input_thread(unsigned int)",
         "platform::set_key_sink(std::function<void (unsigned int, unsigned int)>)",
         "platform::set_keyboard_link(std::shared_ptr<platform::KeyboardLink>)",
         "platform::set_lock_state(unsigned char, bool)",
         "platform::set_message_presenter(std::function<platform::MsgAnswer (platform::MsgBox "
         "const&)>)",
         "platform::set_time_scale(double)",
         "platform::set_timer(long, std::function<void (unsigned int)>)",
         "platform::shared_object_name(std::string const&)",
         "platform::sleep_ms(long)",
         "platform::sleep_until(std::chrono::time_point<std::chrono::_V2::steady_clock, "
         "std::chrono::duration<long, std::ratio<1l, 1000000000l> > >)",
         "platform::system_version()",
         "platform::trusted_env(char const*)",
         "platform::untrusted_file_problem(std::string const&)",
         "platform::user_text[abi:cxx11](unsigned int)",
         "platform::KeyboardLock::take(std::string const&, std::string const&, long, "
         "platform::KeyboardLockError*, std::string*)",
         "platform::KeyboardLock::~KeyboardLock()",
         "platform::clear_stop()",
         "platform::keyboard_lock_path(std::string const&)",
         "platform::keyboard_lock_text(std::string const&, platform::KeyboardLockError, "
         "std::string const&)",
         "platform::keyboard_of_interface(std::string const&)",
         "platform::request_stop()",
         "platform::stop_requested()",
         "platform::system_version_named(std::string const&)",
         "platform::text_file_to_cp1252(std::string const&)",
         "platform::tick_ms()",
         "platform::time_scale()",
         "platform::utf8_to_cp1252(std::string const&)",
         "platform::version_record_size(std::string const&)",
         "platform::virtual_key(unsigned char, bool)",
         "platform::wait_message(long)",
     }},
    // The virtual keyboard: the platform's default link, the C functions of include/zpxvkbd.h,
    // the keyboard that programs drive (Keyboard, Config, Display, the process's default keyboard)
    // and the USB side the key-hook component shares; the keyboard's vtable, which its implicit
    // destructor (inline in users) refers to, and its type information, which type checks refer
    // to. Its internals are not here: zpx-kbdsim and the tests that reach them link them.
    {"libzpxvkbd.so",
     {
         "vkbd::Config::from_environment()",
         "vkbd::Config::from_text(std::string const&)",
         "vkbd::Config::load(std::string const&)",
         "vkbd::Display::begin()",
         "vkbd::Display::byte(unsigned char)",
         "vkbd::Display::clear()",
         "vkbd::Display::put(unsigned char)",
         "vkbd::Display::row[abi:cxx11](int) const",
         "vkbd::Keyboard::Keyboard(vkbd::Config, std::string, "
         "std::function<void (unsigned char)>, vkbd::Link::Clock)",
         "vkbd::Keyboard::answer_after_faults[abi:cxx11](vkbd::Keyboard::Pending const&)",
         "vkbd::Keyboard::answer_delay_ms() const",
         "vkbd::Keyboard::clear_transcript()",
         "vkbd::Keyboard::display() const",
         "vkbd::Keyboard::from_environment(std::function<void (unsigned char)>)",
         "vkbd::Keyboard::host_byte(unsigned char)",
         "vkbd::Keyboard::host_fault(unsigned char)",
         "vkbd::Keyboard::language() const",
         "vkbd::Keyboard::line_byte(unsigned char, "
         "std::function<void (std::vector<unsigned char> const&)> const&, unsigned int)",
         "vkbd::Keyboard::line_bytes(unsigned char)",
         "vkbd::Keyboard::link_bytes() const",
         "vkbd::Keyboard::memory() const",
         "vkbd::Keyboard::pass_on(vkbd::Entry const&)",
         "vkbd::Keyboard::peripherals() const",
         "vkbd::Keyboard::persist()",
         "vkbd::Keyboard::save(std::string*) const",
         "vkbd::Keyboard::set_language(int)",
         "vkbd::Keyboard::set_transcript_sink(std::function<void (vkbd::Entry const&)>, bool)",
         "vkbd::Keyboard::take_answers(vkbd::Keyboard::Transport)",
         "vkbd::Keyboard::take_port_byte(unsigned char, std::vector<unsigned char>&)",
         "vkbd::Keyboard::take_usb_answers()",
         "vkbd::Keyboard::transcript() const",
         "vkbd::Keyboard::transcript_compact[abi:cxx11]() const",
         "vkbd::Keyboard::transcript_file_error[abi:cxx11]() const",
         "vkbd::Keyboard::turn_keylock(int)",
         "vkbd::Keyboard::type(unsigned char)",
         "vkbd::Keyboard::type_barcode(std::string_view)",
         "vkbd::Keyboard::type_block(vkbd::Marker, std::string_view)",
         "vkbd::Keyboard::type_function_card(std::string_view)",
         "vkbd::Keyboard::type_keylock(std::string_view)",
         "vkbd::Keyboard::type_msr_track(int, std::string_view)",
         "vkbd::Keyboard::typed_answer(vkbd::AnswerKind, std::string const&)",
         "vkbd::Keyboard::usb_byte(unsigned char)",
         "vkbd::Keyboard::usb_fault(unsigned char)",
         "vkbd::Keyboard::usb_key_report(unsigned int, bool)",
         "vkbd::Keyboard::usb_note(std::string)",
         "vkbd::Keyboard::usb_replugged()",
         "vkbd::Keyboard::usb_take(unsigned char)",
         "vkbd::Keyboard::wait_typed()",
         "vkbd::UsbObjects::attach()",
         "vkbd::UsbObjects::create(std::string*)",
         "vkbd::UsbObjects::detach()",
         "vkbd::UsbObjects::registered(vkbd::UsbKind)",
         "vkbd::UsbObjects::set_registered(vkbd::UsbKind, bool)",
         "vkbd::UsbStation::UsbStation(vkbd::Config, std::string, "
         "std::shared_ptr<vkbd::UsbObjects>, std::function<void (unsigned char)>)",
         "vkbd::UsbStation::channel_rekeys()",
         "vkbd::UsbStation::channel_selected()",
         "vkbd::UsbStation::command(unsigned char const*, unsigned long)",
         "vkbd::UsbStation::flush()",
         "vkbd::UsbStation::local()",
         "vkbd::UsbStation::press_key(unsigned char, bool)",
         "vkbd::UsbStation::release_key(unsigned char, bool)",
         "vkbd::UsbStation::renew_box()",
         "vkbd::UsbStation::replug()",
         "vkbd::UsbStation::request_handshake()",
         "vkbd::UsbStation::request_rekey(unsigned char)",
         "vkbd::UsbStation::scan()",
         "vkbd::UsbStation::set_channel_faults(int, int, bool)",
         "vkbd::UsbStation::swipe(std::string const&, std::string const&, std::string const&)",
         "vkbd::UsbStation::turn_keylock(int)",
         "vkbd::UsbStation::wait_reported()",
         "vkbd::UsbStation::~UsbStation()",
         "vkbd::default_keyboard()",
         "vkbd::state_path[abi:cxx11](vkbd::Config const&)",
         "vkbd::usb_socket_path[abi:cxx11]()",
         "vkbd_default_link",
         "vkbd_set_language",
         "vkbd_type_block",
         "vkbd_usb_card",
         "vkbd_usb_flush",
         "vkbd_usb_key",
         "vkbd_usb_keylock",
         "vkbd_usb_replug",
         "vkbd_usb_scan",
         "typeinfo for vkbd::Keyboard",
         "vtable for vkbd::Keyboard",
     }},
    // The USB device library: its entry points for applications and the interface library, and
    // the report of its start-up that the platform's loader asks for.
    {"libzpxusb.so",
     {
         "Accept_LED",          "Check_USB",
         "Clear_USB",           "Close_USB",
         "Get_Counter_USB",     "Init_Sound_USB",
         "Install_COM",         "Open_USB",
         "Set_Callback",        "Set_FN_Layer",
         "Sound_USB",           "Start_Keyboard_Encryption",
         "read_Keylock",        "read_MSR_data_USB",
         "read_POS_key_USB",    "read_TCO_data_USB",
         "read_Version_USB",    "readdata_USB",
         "snddata_USB",         "zpx_library_start_failure",
         "zpx_library_started", "zpx_usb_channel_keys",
     }},
    // The key-hook component: the eleven entries the USB library binds.
    {"libzpxkeyhook.so",
     {
         "DeleteKeyboard",
         "DeleteKeylock",
         "DeleteMSR",
         "DeleteTCO",
         "InitKeyhook",
         "InsertKeyboard",
         "InsertKeylock",
         "InsertMSR",
         "InsertTCO",
         "ReleaseKeyhook",
         "zpx_command",
     }},
    // Fixtures of the loader and hook tests.
    {"libzpxtestlib.so",
     {
         "zpx_test_answer",
     }},
    {"libzpxtestnover.so", {"zpx_test_answer"}},
    {"libzpxteststartfail.so",
     {"zpx_library_start_failure", "zpx_library_started", "zpx_test_answer"}},
    {"libzpxhookcatcher.so", {"catcher_install", "catcher_remove", "catcher_taken"}},
    {"libzpxhookpumper.so", {"pumper_pump"}},
};

// The defined global symbols of an ELF64 shared object's dynamic symbol table; every table the
// file points to is checked to lie inside the file.
std::set<std::string> defined_dynamic_symbols(const fs::path& path, bool& readable) {
  // Cleared first, so every early return reports that no dynamic symbol table was found.
  readable = false;
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file into memory. A file that cannot be opened gives an empty string, which
  // fails the header check below.
  const std::string f((std::istreambuf_iterator<char>(in)), {});
  std::set<std::string> out;
  // Compares `size` with the space left after `off`, not `off + size` with the file size, so huge
  // values cannot wrap around. For example, a 1000-byte file with off 990 and size 20 fails,
  // because 20 > 10.
  auto inside = [&](std::uint64_t off, std::uint64_t size) {
    return off <= f.size() && size <= f.size() - off;
  };
  Elf64_Ehdr eh;
  if (!inside(0, sizeof eh)) return out;
  std::memcpy(&eh, f.data(), sizeof eh);
  // Only 64-bit ELF is accepted; a 32-bit or non-ELF file yields no names. The byte order is not
  // checked, and fields are read in the host's order.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return out;
  // Copies section header i out of the buffer with memcpy, so the header table need not be
  // aligned. It fails past e_shnum or when the header would end beyond the file.
  auto section = [&](std::uint64_t i, Elf64_Shdr& sh) {
    if (i >= eh.e_shnum || !inside(eh.e_shoff + i * sizeof sh, sizeof sh)) return false;
    std::memcpy(&sh, f.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
    return true;
  };
  Elf64_Shdr sh;
  // The scan stops at the first header that cannot be read, so a header table cut short ends the
  // search there.
  for (unsigned i = 0; section(i, sh); ++i) {
    Elf64_Shdr strtab;
    // Uses only dynamic symbol sections whose own data and linked string table (found through
    // sh_link) both lie inside the file. Any other section is skipped rather than treated as an
    // error.
    if (sh.sh_type != SHT_DYNSYM || !inside(sh.sh_offset, sh.sh_size) ||
        !section(sh.sh_link, strtab) || !inside(strtab.sh_offset, strtab.sh_size))
      continue;
    // Set as soon as one usable table is found, even if it yields no names. An empty but readable
    // table therefore shows up as missing names, not as unreadable.
    readable = true;
    // Steps in whole Elf64_Sym records and ignores a partial record at the end. The null symbol at
    // index 0 is undefined, so the filter below drops it.
    for (std::uint64_t off = sh.sh_offset; off + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size;
         off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, f.data() + off, sizeof sym);
      const int bind = ELF64_ST_BIND(sym.st_info);
      // Imported (undefined) symbols and local bindings are skipped. Weak definitions count, since
      // template instances and inline functions a library defines are exported that way.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
          sym.st_name >= strtab.sh_size)
        continue;
      const char* name = f.data() + strtab.sh_offset + sym.st_name;
      // strnlen is bounded by the rest of the string table, so a last name missing its terminator
      // ends at the table's end instead of reading past it.
      out.insert(std::string(name, strnlen(name, strtab.sh_size - sym.st_name)));
    }
  }
  return out;
}

// A symbol as the lists write it: demangled, with the standard string types short.
std::string readable(const std::string& symbol) {
  // __cxa_demangle returns a malloc'ed buffer that must be freed with free. When it fails, as it
  // does for unmangled C names, status is nonzero and the raw name is kept; free(nullptr) is
  // harmless.
  int status = -1;
  char* demangled = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : symbol;
  std::free(demangled);
  // The library's spellings of the standard types, replaced with the short forms the lists use.
  // For example, "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >
  // const&" becomes "std::string const&".
  static const std::pair<std::string, std::string> kShort[] = {
      {"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
       "std::string"},
      {"std::basic_string_view<char, std::char_traits<char> >", "std::string_view"},
      {"std::vector<unsigned char, std::allocator<unsigned char> >", "std::vector<unsigned char>"},
  };
  // Each pattern is replaced wherever it occurs, searching again from the start after every
  // replacement. The loop ends because no short form contains its own long pattern.
  for (const auto& [from, to] : kShort)
    for (std::size_t at; (at = name.find(from)) != std::string::npos;)
      name.replace(at, from.size(), to);
  return name;
}

// Puts each name on its own indented line, so a failure message lists the names one below another.
std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += "\n  " + n;
  return out;
}

}  // namespace

// For each listed library: the file must exist, its dynamic table must be readable, and the
// rendered names must equal the list. Both set differences are reported, so a single run shows
// unlisted exports and missing ones together.
TEST(Exports, EachLibraryExportsExactlyItsList) {
  const fs::path bin = platform::executable_dir();
  for (const Exports& e : kExports) {
    // Adds the library's name to every failure reported inside this iteration.
    SCOPED_TRACE(e.library);
    const fs::path lib = bin / e.library;
    // An ASSERT failure returns from the whole test, so libraries later in the list go unchecked
    // in that run.
    ASSERT_TRUE(fs::exists(lib)) << lib;
    bool readable_table = false;
    std::set<std::string> actual;
    // Mangled names are rendered before they enter the set, so two symbols that demangle to the
    // same text count as one.
    for (const auto& symbol : defined_dynamic_symbols(lib, readable_table))
      actual.insert(readable(symbol));
    ASSERT_TRUE(readable_table) << lib << " has no readable dynamic symbol table";
    std::set<std::string> extra, missing;
    for (const auto& n : actual)
      if (!e.names.count(n)) extra.insert(n);
    for (const auto& n : e.names)
      if (!actual.count(n)) missing.insert(n);
    EXPECT_TRUE(extra.empty()) << "exported without being on the list:" << joined(extra);
    EXPECT_TRUE(missing.empty()) << "on the list but not exported:" << joined(missing);
  }
}

// A library without a list would escape the check above.
TEST(Exports, EveryLibraryHasAList) {
  // Checks every lib*.so file directly in the executable directory, without recursing. A versioned
  // name such as libzpxplatform.so.1 has the extension ".1" and is skipped, so only the
  // unversioned names need a list.
  std::set<std::string> listed;
  for (const Exports& e : kExports) listed.insert(e.library);
  for (const auto& entry : fs::directory_iterator(platform::executable_dir())) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 is a prefix test: it matches only names that begin with "lib".
    if (name.rfind("lib", 0) != 0 || entry.path().extension() != ".so") continue;
    EXPECT_TRUE(listed.count(name)) << name << " has no list of exports here";
  }
}
