// Texts of files written anew in rounds, for tests of the index's size.
#pragma once

#include <QString>
#include <random>
#include <vector>

namespace brtest {

// A text like real text for round round of file file: its first word
// "r<round>f<file>" of its own, then words of a vocabulary of 2,000 drawn
// with a Zipf-like weight (rank r weighs 1/(r+3)), the same for the same
// arguments.
inline QString churnText(int file, int round, int words = 300)
{
    static const std::vector<double> weights = [] {
        std::vector<double> w(2000);
        for (size_t r = 0; r < w.size(); ++r)
            w[r] = 1.0 / double(r + 3);
        return w;
    }();
    std::mt19937 random(unsigned(file * 131 + round * 7919 + 1));
    std::discrete_distribution<int> rank(weights.begin(), weights.end());
    QString text = QString("r%1f%2").arg(round).arg(file);
    for (int i = 0; i < words; ++i)
        text += QString(" w%1").arg(rank(random));
    return text;
}

}  // namespace brtest
