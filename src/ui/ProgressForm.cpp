/*
 * Turns an updater's transfer counts into what the update window's status line shows.
 * FiguresFromStats scales each count into the largest unit that keeps it under 1000, and
 * StatusWithTransfer appends the formatted figures to the progress text.
 */
#include "ui/ProgressForm.h"

#include "updater/UpdaterProgress.h"

using slib::string;

namespace {

const int LargestUnit = 4; // TB

// A byte count as a number in the largest unit that keeps it below 1000.
void Scale(uint32_t bytes, double& number, int& unit) {
    number = bytes;
    unit = 0;
    // For example, 1,500,000 bytes becomes 1464.8 and then 1.43, with unit 2. Past unit 4 the
    // number may stay above 999.
    while (number > 999 && unit < LargestUnit) {
        number /= 1024;
        ++unit;
    }
}

} // namespace

slib::TransferFigures FiguresFromStats(const TransferStats& stats) {
    slib::TransferFigures figures;
    // With no total, the figures stay as constructed and active is not set.
    if (stats.total == 0)
        return figures;
    figures.active = 1;
    Scale(stats.total, figures.total, figures.totalUnit);
    Scale(stats.current, figures.done, figures.doneUnit);
    Scale(stats.speed, figures.speed, figures.speedUnit);
    return figures;
}

string StatusWithTransfer(const string& text, const slib::TransferFigures& figures) {
    const string transfer = slib::FormatTransfer(figures);
    return transfer.IsEmpty() ? text : text + " - " + transfer;
}
