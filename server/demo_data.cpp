/*
 * Writes a fixed demonstration garage and its accounts into the database, turning constant tables
 * of C strings into bound SQL parameters row by row. Arrival times and running clocks are offsets
 * from the moment the caller passes in, so they look current whenever the seeding happens. The
 * tables refer to one another by plain text (job names, plates, customer numbers, e-mail
 * addresses), and nothing here checks that they match, so a changed value has to be changed in
 * each table that repeats it.
 */
#include "demo_data.h"

#include "credentials.h"
#include "server_db.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// No zone or offset is written, so whoever reads the text back has to assume the zone of the time
// passed in.
QString stamp(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// A null pointer becomes a null variant that still carries the string type, while an empty literal
// would stay an empty string. The tables can therefore say "not recorded" with nullptr.
QVariant orNull(const char *text)
{
    return text ? QVariant(QString::fromUtf8(text)) : QVariant(QMetaType(QMetaType::QString));
}

// Zero means "none" here, so this fits only numbers for which zero is no real value, such as a
// bay. Flags like comeback and approved are bound directly, or their 0 would turn into a null.
QVariant orNull(int value)
{
    return value ? QVariant(value) : QVariant(QMetaType(QMetaType::Int));
}

// The customer's name and phone are repeated on each of their cars: CUST-0001 owns VEH-0001 and
// VEH-0014, and both rows have to carry the same details. Any field left as nullptr is stored as
// null.
struct Vehicle {
    const char *name, *plate, *customer, *customerName, *phone, *make, *model;
};
// A car waiting for its first registration has no plate yet; one record keeps that case alive.
const Vehicle vehicles[] = {
    {"VEH-0001", "KP19 XZT", "CUST-0001", "Sarah Collins", "07700 900123", "Ford", "Focus"},
    {"VEH-0002", "LR68 HBN", "CUST-0002", "Marcus Webb", "07700 900456", "Volkswagen", "Golf"},
    {"VEH-0003", "YD21 MKE", "CUST-0003", "Aisha Rahman", "07700 900789", "Toyota", "Yaris"},
    {"VEH-0004", "BX17 PLO", "CUST-0004", "Gareth Evans", "07700 900234", "Vauxhall", "Corsa"},
    {"VEH-0005", "MA70 TRS", "CUST-0005", "Helen Park", "07700 900567", "BMW", "3 Series"},
    {"VEH-0006", "SN66 JVA", "CUST-0006", "Oliver Grant", "07700 900890", "Nissan", "Qashqai"},
    {"VEH-0007", "WF20 KLD", "CUST-0007", "Fatima Noor", "07700 900345", "Skoda", "Octavia"},
    {"VEH-0008", "EK15 RTY", "CUST-0008", "Daniel Frost", "07700 900678", "Honda", "Jazz"},
    {"VEH-0009", "GJ69 WUE", "CUST-0009", "Chloe Martin", "07700 900901", "Kia", "Sportage"},
    {"VEH-0010", "PN18 AXC", "CUST-0010", "Robert Hughes", "07700 900112", "Mercedes-Benz", "A-Class"},
    {"VEH-0011", "CV22 BFD", "CUST-0011", "Imogen Price", "07700 900223", "Tesla", "Model 3"},
    {"VEH-0012", nullptr, "CUST-0012", "Arthur Bell", "07700 900334", "Land Rover", nullptr},
    {"VEH-0013", "HT12 OPS", "CUST-0013", "Nadia Ivanova", "07700 900445", "Peugeot", "208"},
    {"VEH-0014", "LD65 UYT", "CUST-0001", "Sarah Collins", "07700 900123", "Mini", "Cooper"},
    {"VEH-0015", "RV14 NMT", "CUST-0014", "Tobias Reed", "07700 900556", "Audi", "A3"},
    {"VEH-0016", "FG63 KLP", "CUST-0015", "Ruth Adeyemi", "07700 900667", "Citroen", "C3"},
    // The arrival queue's walk-in without a customer on record, and a phone booking.
    {"VEH-0017", "NU59 DKA", nullptr, nullptr, nullptr, "Fiat", "500"},
    {"VEH-0018", "OE71 RWS", "CUST-0016", "Priti Shah", "07700 900778", "Hyundai", "i20"},
};

// Here customer is the person's name, not the CUST- number used for vehicles, and model joins make
// and model in one text, as in "Volkswagen Golf". The order of the rows sets the queue position,
// not the number in the name: VIS-0006 stands first because it has waited longest.
struct Visit {
    const char *name, *plate, *customer, *model, *source;
    int minutesAgo;
};
// A negative minutesAgo: the arrival time was never recorded. The queue shows a long
// wait, a missing customer, a missing plate and a missing arrival time.
const Visit visits[] = {
    {"VIS-0006", "NU59 DKA", nullptr, "Fiat 500", "Walk-in", 135},
    {"VIS-0001", "KP19 XZT", "Sarah Collins", "Ford Focus", "Booked online", 52},
    {"VIS-0002", "LR68 HBN", "Marcus Webb", "Volkswagen Golf", "Walk-in", 38},
    {"VIS-0003", "YD21 MKE", "Aisha Rahman", "Toyota Yaris", "Phone booking", 21},
    {"VIS-0004", "BX17 PLO", "Gareth Evans", "Vauxhall Corsa", "Collection", 12},
    {"VIS-0005", nullptr, "Arthur Bell", "Land Rover", nullptr, 4},
    {"VIS-0007", "OE71 RWS", "Priti Shah", "Hyundai i20", "Phone booking", -1},
};

// A bay of 0 means no bay and is stored as null. The lead is a full name as spelled in users(),
// whereas an operation names its technician by e-mail address. Comeback is a 0 or 1 flag and is
// stored as it stands.
struct Job {
    const char *name, *plate, *customer, *model, *status;
    int bay;
    const char *lead, *complaint;
    int comeback;
};
// The rows cover the gaps a board has to cope with: JOB-0005 has neither bay nor lead, JOB-0006 no
// complaint, and JOB-0008 no plate, no lead and no operations. The two jobs awaiting approval are
// the ones with unapproved operations in the next table, so keep the status and those flags in
// step.
const Job jobs[] = {
    {"JOB-0001", "MA70 TRS", "Helen Park", "BMW 3 Series", "In Progress", 1, "Tom Becker", "Grinding noise from the front brakes", 0},
    {"JOB-0002", "SN66 JVA", "Oliver Grant", "Nissan Qashqai", "Awaiting Approval", 2, "Tom Becker", "Engine warning light is back on", 1},
    {"JOB-0003", "WF20 KLD", "Fatima Noor", "Skoda Octavia", "Awaiting Parts", 3, "Priya Natarajan", "Clutch slipping on hills", 0},
    {"JOB-0004", "EK15 RTY", "Daniel Frost", "Honda Jazz", "Ready", 4, "Priya Natarajan", "Annual service", 0},
    {"JOB-0005", "GJ69 WUE", "Chloe Martin", "Kia Sportage", "Queued", 0, nullptr, "Air conditioning blows warm", 0},
    {"JOB-0006", "PN18 AXC", "Robert Hughes", "Mercedes-Benz A-Class", "In Progress", 5, "Priya Natarajan", nullptr, 0},
    {"JOB-0007", "CV22 BFD", "Imogen Price", "Tesla Model 3", "Awaiting Approval", 6, "Tom Becker", "Tyres worn to the limit", 0},
    {"JOB-0008", nullptr, "Arthur Bell", "Land Rover", "Quality Check", 7, nullptr, "Water leak into the footwell", 0},
};

// Time already booked and the clock now running are kept apart: the first row has 40 minutes
// booked and a clock started 25 minutes ago, which go to separate columns. The job must name a row
// of the jobs table, and the technician an account in users().
struct Operation {
    const char *job, *description, *status, *technician;
    int approved;
    double minutes;
    int runningForMinutes; // 0: the clock is not running
};
// Row order within a job decides the operation's number and position, so inserting a row in the
// middle renames those after it. The two running clocks belong to different technicians, and both
// rows are "In Progress"; a new running row should keep status and clock in agreement.
const Operation operations[] = {
    {"JOB-0001", "Replace front brake pads and discs", "In Progress", "tech@wrenhaven.demo", 1, 40, 25},
    {"JOB-0001", "Brake fluid change", "Pending", "tech@wrenhaven.demo", 1, 0, 0},
    {"JOB-0001", "Inspect rear brakes", "Completed", "tech2@wrenhaven.demo", 1, 20, 0},
    {"JOB-0002", "Diagnostic scan", "Completed", "tech@wrenhaven.demo", 1, 30, 0},
    {"JOB-0002", "Replace ignition coil pack", "Pending", "tech@wrenhaven.demo", 0, 0, 0},
    {"JOB-0002", "Replace spark plugs", "Pending", "tech2@wrenhaven.demo", 0, 0, 0},
    {"JOB-0003", "Replace clutch kit", "Pending", "tech2@wrenhaven.demo", 1, 0, 0},
    {"JOB-0003", "Road test", "Pending", "tech@wrenhaven.demo", 1, 0, 0},
    {"JOB-0004", "Annual service", "Completed", "tech2@wrenhaven.demo", 1, 95, 0},
    {"JOB-0004", "Top up screen wash", "Completed", "tech@wrenhaven.demo", 1, 5, 0},
    {"JOB-0005", "Air-con regas", "Pending", "tech@wrenhaven.demo", 1, 0, 0},
    {"JOB-0006", "Replace timing belt", "In Progress", "tech2@wrenhaven.demo", 1, 60, 15},
    {"JOB-0007", "Replace both front tyres", "Pending", "tech2@wrenhaven.demo", 0, 0, 0},
};

// The driver is an account's e-mail address. Hour and minute are a time of day on the date of
// seeding, not an offset, so a movement may already lie in the past when the data is written.
struct Movement {
    const char *name, *driver, *direction, *status, *plate, *customer, *customerName, *address;
    int hour, minute;
};
// Four movements belong to one driver and one to the other, so a list filtered by driver shows a
// difference. Plate, customer number and name repeat a row of the vehicles table and must stay
// equal to it.
const Movement movements[] = {
    {"MOV-0001", "driver@wrenhaven.demo", "Pickup", "Scheduled", "HT12 OPS", "CUST-0013", "Nadia Ivanova",
     "14 Orchard Lane, Wrenhaven WH2 4PL", 9, 30},
    {"MOV-0002", "driver@wrenhaven.demo", "Delivery", "On the Way", "EK15 RTY", "CUST-0008", "Daniel Frost",
     "3 Mill Street, Wrenhaven WH1 7QD", 11, 0},
    {"MOV-0003", "driver@wrenhaven.demo", "Pickup", "On the Way", "LD65 UYT", "CUST-0001", "Sarah Collins",
     "27 Ferry Road, Lower Wrenhaven WH4 2NS", 13, 15},
    {"MOV-0004", "driver@wrenhaven.demo", "Delivery", "Scheduled", "RV14 NMT", "CUST-0014", "Tobias Reed",
     "Unit 5, Canal Wharf, Wrenhaven WH3 9AB", 16, 30},
    {"MOV-0005", "driver2@wrenhaven.demo", "Pickup", "Scheduled", "FG63 KLP", "CUST-0015", "Ruth Adeyemi",
     "8 Station Approach, Wrenhaven WH1 2CE", 10, 0},
};

} // namespace

namespace DemoData {

// Built on the first call and kept for the life of the program, so the reference stays valid. The
// passwords are in plain text here, and seedUsers stores only their hashes. The e-mail addresses
// and full names are what the operation, movement and job tables refer to.
const QList<DemoUser> &users()
{
    static const QList<DemoUser> list = {
        {QStringLiteral("advisor@wrenhaven.demo"), QStringLiteral("advisor-demo"), QStringLiteral("Amelia Hart"), QStringLiteral("Service Advisor")},
        {QStringLiteral("tech@wrenhaven.demo"), QStringLiteral("tech-demo"), QStringLiteral("Tom Becker"), QStringLiteral("Technician")},
        {QStringLiteral("tech2@wrenhaven.demo"), QStringLiteral("tech2-demo"), QStringLiteral("Priya Natarajan"), QStringLiteral("Technician")},
        {QStringLiteral("driver@wrenhaven.demo"), QStringLiteral("driver-demo"), QStringLiteral("Dan Okafor"), QStringLiteral("Driver")},
        {QStringLiteral("driver2@wrenhaven.demo"), QStringLiteral("driver2-demo"), QStringLiteral("Lena Kowalski"), QStringLiteral("Driver")},
        {QStringLiteral("stores@wrenhaven.demo"), QStringLiteral("stores-demo"), QStringLiteral("Sam Reyes"), QStringLiteral("Storeman")},
        {QStringLiteral("manager@wrenhaven.demo"), QStringLiteral("manager-demo"), QStringLiteral("Grace Liu"), QStringLiteral("Branch Manager")},
        {QStringLiteral("admin@wrenhaven.demo"), QStringLiteral("admin-demo"), QStringLiteral("Alex Morgan"), QStringLiteral("System Manager")},
        {QStringLiteral("supervisor@wrenhaven.demo"), QStringLiteral("supervisor-demo"), QStringLiteral("Rosa Mendes"), QStringLiteral("Workshop Supervisor")},
        {QStringLiteral("owner@wrenhaven.demo"), QStringLiteral("owner-demo"), QStringLiteral("Henry Walsh"), QStringLiteral("Garage Owner")},
    };
    return list;
}

// Hashing runs a full key derivation for each account, which makes this slow compared with the
// plain inserts of seedGarage. Every run draws new salts, so the stored hashes differ between two
// databases seeded from the same list.
void seedUsers(ServerDb &db)
{
    for (const DemoUser &user : users()) {
        // The column holds a JSON array even for a single role, for example ["Technician"].
        const QString roles = QString::fromUtf8(QJsonDocument(QJsonArray{user.role}).toJson(QJsonDocument::Compact));
        db.exec(QStringLiteral("INSERT INTO users (email, full_name, roles, password_hash) VALUES (?, ?, ?, ?)"),
                {user.email, user.fullName, roles, Credentials::hashPassword(user.password)});
    }
}

// One value of now serves all the rows, so waits and running clocks agree with each other to the
// second.
void seedGarage(ServerDb &db, const QDateTime &now)
{
    for (const Vehicle &v : vehicles)
        db.exec(QStringLiteral("INSERT INTO vehicles (name, plate_number, customer, customer_name, phone, make, model)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {orNull(v.name), orNull(v.plate), orNull(v.customer), orNull(v.customerName), orNull(v.phone),
                 orNull(v.make), orNull(v.model)});

    // Raised before use, so the first row gets position 1.
    int position = 0;
    // The sign is tested before the subtraction, since -1 would otherwise give an arrival one
    // minute in the future. For 52 minutes the stamp is now minus 3120 seconds.
    for (const Visit &v : visits)
        db.exec(QStringLiteral("INSERT INTO visits (name, queue_position, plate_number, customer, vehicle_model, status,"
                               " arrived_at, source) VALUES (?, ?, ?, ?, ?, 'Waiting', ?, ?)"),
                {orNull(v.name), ++position, orNull(v.plate), orNull(v.customer), orNull(v.model),
                 v.minutesAgo < 0 ? QVariant(QMetaType(QMetaType::QString)) : QVariant(stamp(now.addSecs(-60 * v.minutesAgo))),
                 orNull(v.source)});

    // Jobs are numbered from 1 on their own, not onwards from the seven visits.
    position = 0;
    for (const Job &j : jobs)
        db.exec(QStringLiteral("INSERT INTO job_cards (name, plate_number, customer, vehicle_model, status, bay,"
                               " lead_technician, is_comeback, complaint, position) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {orNull(j.name), orNull(j.plate), orNull(j.customer), orNull(j.model), orNull(j.status), orNull(j.bay),
                 orNull(j.lead), j.comeback, orNull(j.complaint), ++position});

    // Counts the operations seen so far for each job. A missing key starts at 0, so a job's first
    // operation gets 1 and its rows need not stand together in the table.
    QHash<QString, int> perJob;
    for (const Operation &o : operations) {
        const QString job = QString::fromUtf8(o.job);
        // The number serves twice, as the position and as the end of the name: the third row of
        // JOB-0002 is stored at position 3 as JOB-0002-OP3.
        const int index = ++perJob[job];
        // A stopped clock is stored as null, not as a start at the present moment, which is what 0
        // minutes would work out to. A clock running for 25 minutes starts 1500 seconds before
        // now.
        const QVariant running = o.runningForMinutes ? QVariant(stamp(now.addSecs(-60 * o.runningForMinutes)))
                                                     : QVariant(QMetaType(QMetaType::QString));
        db.exec(QStringLiteral("INSERT INTO operations (name, job_card, position, description, status, technician,"
                               " is_approved, actual_minutes, running_since) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {QStringLiteral("%1-OP%2").arg(job).arg(index), job, index, orNull(o.description), orNull(o.status),
                 orNull(o.technician), o.approved, o.minutes, running});
    }

    // Only the date is taken from now; the time comes from the row and is read as local time, so 9
    // and 30 give 09:30:00 on that day. Pass a local now, or around midnight the date could be a
    // day off from the local one.
    for (const Movement &m : movements)
        db.exec(QStringLiteral("INSERT INTO movements (name, driver, direction, status, plate_number, customer,"
                               " customer_name, address, scheduled_from) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {orNull(m.name), orNull(m.driver), orNull(m.direction), orNull(m.status), orNull(m.plate),
                 orNull(m.customer), orNull(m.customerName), orNull(m.address),
                 stamp(QDateTime(now.date(), QTime(m.hour, m.minute)))});
}

} // namespace DemoData
