// The default dryer and the simulator's console.
#include "sim/Dryer.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "sim/Atv340Model.h"
#include "sim/Lxm32Model.h"
#include "sim/Plant.h"
#include "sim/Riq112Model.h"

namespace sim {

// The kind text selects the model in MakeNodeModel and has to match its spelling exactly. The node
// ids are used again as literals in AddDefaultDryer, so a change here needs the same change there.
const DryerNode kDryerNodes[] = {
    {0, 1, "IO112", "RIQ112"},      {0, 12, "Fan1", "ATV340"},      {0, 10, "Fan2", "ATV340"},
    {0, 13, "Exauster", "ATV340"},  {1, 14, "Belt", "LXM32"},       {1, 15, "3th Pass", "LXM32"},
    {1, 16, "PlaiterPull", "LXM32"}, {1, 11, "Winder", "LXM32"},
};
// Taken from the array size, so a new row is counted without further edits; other files can't do
// this themselves because the header declares the array without a length.
const int kDryerNodeCount = int(sizeof kDryerNodes / sizeof kDryerNodes[0]);

// Builds a fresh model for each call and hands its ownership to the caller. A kind that matches
// none of the three names falls through to the plain SimNode, without an error.
std::unique_ptr<SimNode> MakeNodeModel(const DryerNode& node) {
    if (strcmp(node.kind, "RIQ112") == 0) return std::make_unique<Riq112Model>();
    if (strcmp(node.kind, "ATV340") == 0) return std::make_unique<Atv340Model>();
    if (strcmp(node.kind, "LXM32") == 0) {
        auto drive = std::make_unique<Lxm32Model>();
        // Replaces the 0 that the Lxm32Model constructor seeds for this input; the other three
        // input functions stay 0.
        drive->Store().Seed(0x3007, 0x01, 21, 2);   // DI0 is the reference switch
        return drive;
    }
    return std::make_unique<SimNode>();
}

// The models have to be added before the lookups below, which fetch them back from the gateway by
// line and node id.
Plant* AddDefaultDryer(SimGateway& gateway) {
    for (int i = 0; i < kDryerNodeCount; ++i)
        gateway.AddNodeModel(kDryerNodes[i].line, kDryerNodes[i].nodeId, MakeNodeModel(kDryerNodes[i]));
    // The cast gives a null pointer when the node is absent or of another kind, so a mismatch with
    // the table reaches the plant as a null member instead of a wrongly typed drive.
    auto servo = [&](int id) { return dynamic_cast<Lxm32Model*>(gateway.Node(1, id)); };
    auto vsd = [&](int id) { return dynamic_cast<Atv340Model*>(gateway.Node(0, id)); };
    PlantNodes nodes;
    // The I/O head is looked up by the model's own default address, not by its table row, so the
    // two have to agree.
    nodes.io = dynamic_cast<Riq112Model*>(gateway.Node(Riq112Model::DEFAULT_LINE, Riq112Model::DEFAULT_NODE));
    nodes.belt = servo(14);
    nodes.thirdPass = servo(15);
    nodes.plaiterPull = servo(16);
    nodes.winder = servo(11);
    nodes.fan1 = vsd(12);
    nodes.fan2 = vsd(10);
    nodes.exhauster = vsd(13);
    auto plant = std::make_shared<Plant>(nodes);
    // The raw pointer is taken before the move, because plant is empty afterwards. The hook held
    // by the gateway keeps the object alive, so the returned pointer must not be deleted or used
    // after the gateway lets go of it.
    Plant* raw = plant.get();
    gateway.SetStepHook(std::move(plant));
    return raw;
}

namespace {

// Numbers in decimal or with 0x.
bool number(const std::string& text, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose: 0x10 gives 16, 10 gives 10, and a leading 0 means octal, so
    // 010 gives 8. A minus sign is accepted, which commands such as delay rely on for -1.
    const long long v = strtoll(text.c_str(), &end, 0);
    // The whole word has to be consumed: "12ab" stops at the a and is rejected, and out is left
    // untouched.
    if (!end || *end != 0) return false;
    *out = v;
    return true;
}

// This text is kept by hand beside the chain of branches in RunConsoleCommand; a new command needs
// an entry in both.
const char* const kHelp =
    "status                              versions, connections, mode\n"
    "nodes                               the nodes behind the gateway\n"
    "get LINE NODE INDEX SUB             an object of a node's store\n"
    "set LINE NODE INDEX SUB VALUE LEN   seeds an object (an input of the node)\n"
    "pdo LINE NODE N VALUE               sends a PDO record now\n"
    "rx LINE NODE N                      the last value the PC sent for a PDO\n"
    "journal [COUNT]                     the last requests received\n"
    "version MAIN CAN                    the versions command 0 reports\n"
    "bootloader on|off                   only the boot loader runs (port 50000 refused)\n"
    "refuse on|off                       port 50000 refuses connections\n"
    "upload-fault none|nak|echo|end      the next uploads fail so\n"
    "sdo-refuse LINE NODE INDEX SUB CODE [COUNT]   SDO transfers answered with an abort\n"
    "delay CMD MS [COUNT]                replies to a command come late (MS -1: never; CMD -1: all)\n"
    "fail CMD STATUS [COUNT]             replies to a command carry a status\n"
    "watchdog STATUS                     command 13's status\n"
    "drop                                closes both connections\n"
    "linestatus GENERAL L0STATUS L1STATUS   sends a line-status record\n"
    "detail LINE A B C NODE              what command 8 answers for a line\n"
    "linestate STATE [L0STATUS L1STATUS] what command 7 answers\n"
    "emcy LINE NODE CODE REG             sends an emergency record\n"
    "bad 1501|zero|len                   sends a malformed packet\n"
    "flood LINE NODE N COUNT             sends COUNT PDO records at once\n"
    "io WORDS                            the I/O head at line 0 node 1 (io help lists them)\n"
    "plant WORDS                         the plant: keys, chains, faults, values, record (plant help)\n"
    "help                                this list\n"
    "quit                                ends the simulator\n";

} // namespace

// Splits the line into words, converts each to a number where possible, then runs the branch for
// the first word. Bad usage and unknown commands are answered on out and still return true, so
// only quit and exit end the console.
bool RunConsoleCommand(SimGateway& g, const std::string& line, FILE* out) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    // Runs parallel to words: n[i] belongs to words[i], with 0 where the word is no number. One
    // such word clears numeric for the whole line.
    std::vector<long long> n;
    bool numeric = true;
    for (const std::string& w : words) {
        long long v = 0;
        if (!number(w, &v)) numeric = false;
        n.push_back(v);
    }
    // Checks the least number of arguments, so optional ones may follow, but every word given must
    // be numeric. Branches call it before indexing n.
    auto need = [&](size_t count) {
        if (words.size() >= count && numeric) return true;
        fprintf(out, "usage: see help\n");
        return false;
    };
    // Sets the caller's flag only when it returns true, so callers may read it only then.
    auto onOff = [&](bool* v) {
        if (words.size() == 1 && (words[0] == "on" || words[0] == "off")) {
            *v = words[0] == "on";
            return true;
        }
        fprintf(out, "usage: %s on|off\n", cmd.c_str());
        return false;
    };

    if (cmd.empty()) return true;
    if (cmd == "quit" || cmd == "exit") return false;
    if (cmd == "help") {
        fputs(kHelp, out);
    } else if (cmd == "status") {
        fprintf(out, "gateway %d at %s: main V%u, CAN V%u, %s, %s, %d command / %d data connections\n",
                g.Options().number, g.Address().c_str(), g.MainVersion(), g.CanVersion(),
                g.BootLoader() ? "boot loader" : "running", g.Operational() ? "operational" : "not operational",
                g.CommandConnects(), g.DataConnects());
    } else if (cmd == "nodes") {
        for (int line : {0, 1, 3})
            for (int id = 0; id < 32; ++id)
                if (g.Node(line, id)) fprintf(out, "line %d node %d\n", line, id);
    } else if (cmd == "get") {
        if (!need(4)) return true;
        SimNode* node = g.Node(int(n[0]), int(n[1]));
        if (!node) {
            fprintf(out, "no node\n");
            return true;
        }
        const std::vector<uint8_t> b = node->Store().Bytes(uint16_t(n[2]), uint8_t(n[3]));
        fprintf(out, "0x%04llX:%02llX =", n[2], n[3]);
        for (uint8_t v : b) fprintf(out, " %02X", v);
        fprintf(out, b.empty() ? " (none)\n" : "\n");
    } else if (cmd == "set") {
        if (!need(6)) return true;
        SimNode* node = g.Node(int(n[0]), int(n[1]));
        if (!node) {
            fprintf(out, "no node\n");
            return true;
        }
        // Seeds the store directly and does not pass through SdoWrite, so seeding 0x6040 starts no
        // transition. An object the ATV340 model mirrors, such as 0x6041, is overwritten at its
        // next step.
        node->Store().Seed(uint16_t(n[2]), uint8_t(n[3]), uint64_t(n[4]), size_t(n[5]));
        fprintf(out, "ok\n");
    } else if (cmd == "pdo") {
        if (!need(4)) return true;
        g.SendPdo(int(n[0]), int(n[1]), int(n[2]), uint64_t(n[3]));
    } else if (cmd == "rx") {
        if (!need(3)) return true;
        uint64_t v = 0;
        if (g.RxPdo(int(n[0]), int(n[1]), int(n[2]), &v)) fprintf(out, "0x%016llX\n", (unsigned long long)v);
        else fprintf(out, "none\n");
    } else if (cmd == "journal") {
        const auto j = g.Journal();
        // Without a usable number the last 20 entries are shown.
        const size_t count = words.empty() || !numeric ? 20 : size_t(n[0]);
        // Indexed by the entry's kind, so the order here has to follow the values of that field.
        static const char* const kinds[] = {"command", "tx-pdo", "upload-header", "upload-block"};
        // The comparison comes before the subtraction because the sizes are unsigned. With 50
        // entries and a count of 20 the loop starts at 30; with 5 entries it starts at 0.
        for (size_t i = j.size() > count ? j.size() - count : 0; i < j.size(); ++i)
            fprintf(out, "%s %u (%zu bytes)\n", kinds[j[i].kind], j[i].code, j[i].bytes.size());
    } else if (cmd == "version") {
        if (!need(2)) return true;
        g.SetVersions(uint32_t(n[0]), uint32_t(n[1]));
    } else if (cmd == "bootloader") {
        bool on;
        if (onOff(&on)) g.SetBootLoader(on);
    } else if (cmd == "refuse") {
        bool on;
        if (onOff(&on)) g.RefuseCommandPort(on);
    } else if (cmd == "upload-fault") {
        // Works on the text, not on need, because its argument is a word and not a number.
        const std::string w = words.empty() ? "" : words[0];
        if (w == "none") g.SetUploadFault(UploadFault::None);
        else if (w == "nak") g.SetUploadFault(UploadFault::NakHeader);
        else if (w == "echo") g.SetUploadFault(UploadFault::BadEcho);
        else if (w == "end") g.SetUploadFault(UploadFault::NakEnd);
        else fprintf(out, "usage: upload-fault none|nak|echo|end\n");
    } else if (cmd == "sdo-refuse") {
        if (!need(5)) return true;
        SimNode* node = g.Node(int(n[0]), int(n[1]));
        // An omitted COUNT is passed as -1 here, whereas delay and fail pass 1.
        if (node) node->Store().Refuse(uint16_t(n[2]), uint8_t(n[3]), uint32_t(n[4]), n.size() > 5 ? int(n[5]) : -1);
        else fprintf(out, "no node\n");
    } else if (cmd == "delay") {
        if (!need(2)) return true;
        g.DelayReply(int(n[0]), int(n[1]), n.size() > 2 ? int(n[2]) : 1);
    } else if (cmd == "fail") {
        if (!need(2)) return true;
        g.FailCommand(int(n[0]), uint8_t(n[1]), n.size() > 2 ? int(n[2]) : 1);
    } else if (cmd == "watchdog") {
        if (!need(1)) return true;
        g.SetWatchdogStatus(uint8_t(n[0]));
    } else if (cmd == "drop") {
        g.DropLink();
    } else if (cmd == "linestatus") {
        if (!need(3)) return true;
        LineStatusRecord r;
        r.general = uint32_t(n[0]);
        r.line0Status = uint32_t(n[1]);
        r.line1Status = uint32_t(n[2]);
        g.SendLineStatus(r);
    } else if (cmd == "detail") {
        if (!need(5)) return true;
        LineDetail d;
        d.wordA = uint32_t(n[1]);
        d.wordB = uint32_t(n[2]);
        d.wordC = uint32_t(n[3]);
        d.nodeId = uint8_t(n[4]);
        g.SetLineDetail(int(n[0]), d);
    } else if (cmd == "linestate") {
        if (!need(1)) return true;
        // Only the state is required; an omitted line status is sent as 0.
        g.SetLineState(uint8_t(n[0]), n.size() > 1 ? uint32_t(n[1]) : 0, n.size() > 2 ? uint32_t(n[2]) : 0);
    } else if (cmd == "emcy") {
        if (!need(4)) return true;
        const uint8_t data[5] = {};
        g.SendEmergency(int(n[0]), int(n[1]), uint16_t(n[2]), uint8_t(n[3]), data);
    } else if (cmd == "bad") {
        const std::string w = words.empty() ? "" : words[0];
        if (w == "1501") {
            // A length field of two bytes, low byte first, ahead of the data: 0x05DD is 1501,
            // which matches the number of bytes that follow.
            std::vector<uint8_t> raw(2 + 1501, 0);
            raw[0] = 0xDD;
            raw[1] = 0x05;
            g.SendRaw(raw);
        } else if (w == "zero") {
            g.SendRaw({0, 0});
        } else if (w == "len") {
            std::vector<uint8_t> rec(16, 0);
            rec[0] = 'a';
            rec[1] = 14;
            g.SendPacket(rec);
        } else {
            fprintf(out, "usage: bad 1501|zero|len\n");
        }
    } else if (cmd == "io") {
        // The lock is held to the end of the branch, so it covers the lookup, the command and the
        // printing of the reply.
        auto lock = g.Lock();
        auto* head = dynamic_cast<Riq112Model*>(g.Node(Riq112Model::DEFAULT_LINE, Riq112Model::DEFAULT_NODE));
        if (!head) {
            fprintf(out, "no I/O head\n");
            return true;
        }
        std::string reply;
        // The first "io" in the line is the command itself, as only spaces can come before it. The
        // rest is passed on unsplit, for the head to parse.
        head->Command(line.substr(line.find("io") + 2), &reply);
        fprintf(out, "%s\n", reply.c_str());
    } else if (cmd == "plant") {
        auto lock = g.Lock();
        Plant* plant = FindPlant(g);
        if (!plant) {
            fprintf(out, "no plant\n");
            return true;
        }
        std::string reply;
        const std::string rest = line.substr(line.find("plant") + 5);
        // A false result means the words were not understood, and whatever reply held is replaced
        // by the usage text.
        if (!plant->Command(rest, &reply))
            reply = "plant show | set printer|slack|arm|offset|diameter|temp1|temp2|singlefan VALUE | "
                    "key autom|manual|pause on|off | emergency open|close | plotter-emergency open|close | "
                    "fault burner|resistor|fan on|off | fault safety | force POINT 0|1|free | record [COUNT]";
        fprintf(out, "%s\n", reply.c_str());
    } else if (cmd == "flood") {
        if (!need(4)) return true;
        g.Flood(int(n[0]), int(n[1]), int(n[2]), int(n[3]));
    } else {
        fprintf(out, "unknown command \"%s\" (help lists them)\n", cmd.c_str());
    }
    return true;
}

} // namespace sim
