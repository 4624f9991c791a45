/*
 * Puts together the recipe of one test card and hands it to KvTest::cardImage. Each file gets a
 * command that creates it; a file list sets the order and a second list names those to be deleted.
 * walkCard() takes both lists from photos(), others() and deleted(), which are public so that
 * checks can use the same names. A name added to them therefore also needs a command here that
 * writes a file of exactly that name.
 */
#include "pages/tests/WalkCard.h"

#include <cstdio>

namespace PageTest {

namespace {

// Pads to four digits, so 3 gives "IMG_0003.JPG", the spelling kModelPhoto is compared with. With
// the ending null that takes 13 of the 16 bytes.
std::string photoName(int number)
{
    char name[16];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", number);
    return name;
}

} // namespace

// The order counts: walkCard() slices this list by position, with the numbered photos at 0 to 47
// and the PNG and TIFF behind them.
std::vector<std::string> WalkCard::photos()
{
    std::vector<std::string> names;
    for (int number = 1; number <= WalkCard::kPhotoCount; ++number)
        names.push_back(photoName(number));
    names.push_back("scan.png");
    names.push_back("film.tif");
    return names;
}

std::vector<std::string> WalkCard::others()
{
    return {"clip.mp4", "tone.wav"};
}

std::vector<std::string> WalkCard::deleted()
{
    // Every other photo (the model's among them), the TIFF and the sound.
    return {photoName(2), photoName(3), photoName(6), photoName(8), photoName(10), photoName(12), "film.tif", "tone.wav"};
}

KvTest::CardImage walkCard()
{
    static const char* const colours[] = {"red",   "blue",   "green",  "orange", "purple", "gold",
                                          "navy",  "maroon", "teal",   "olive",  "pink",   "gray"};
    KvTest::CardRecipe recipe;
    recipe.name = "wizard-walk-card";
    recipe.imageName = WalkCard::kImageName;
    recipe.sizeMiB = 32;
    recipe.tools = {"convert", "exiftool", "ffmpeg", "sox"};
    for (int number = 1; number <= 12; ++number) {
        const std::string name = photoName(number);
        // The remainders by 5 and 4 repeat as a pair only after twenty numbers, so the twelve
        // sizes all differ: 1 gives 280x200, 5 gives 240x200.
        const std::string size = std::to_string(240 + 40 * (number % 5)) + "x" + std::to_string(180 + 20 * (number % 4));
        recipe.makeCommands.push_back({"convert", "-size", size, std::string("gradient:") + colours[number - 1] + "-white",
                                       "-quality", "88", name});
        const std::string model = name == WalkCard::kModelPhoto ? WalkCard::kModel : "Walker " + std::to_string(number);
        // The day runs from 11 to 22, so it has two digits without padding.
        recipe.makeCommands.push_back({"exiftool", "-q", "-overwrite_original", "-Make=Kelvane", "-Model=" + model,
                                       "-DateTimeOriginal=2024:05:" + std::to_string(10 + number) + " 12:00:00", name});
    }
    // The small photos: each one different, so that every find is told apart by digest.
    for (int number = 13; number <= WalkCard::kPhotoCount; ++number)
        recipe.makeCommands.push_back({"convert", "-size", "48x" + std::to_string(24 + number),
                                       std::string("gradient:") + colours[number % 12] + "-black", "-quality", "80",
                                       photoName(number)});
    recipe.makeCommands.push_back(
        {"convert", "-size", "200x160", "xc:green", "-fill", "white", "-draw", "circle 100,80 60,60", "scan.png"});
    recipe.makeCommands.push_back(
        {"convert", "-size", "160x120", "gradient:yellow-purple", "-depth", "8", "-compress", "none", "film.tif"});
    recipe.makeCommands.push_back({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "testsrc=duration=1:size=160x120:rate=10", "-pix_fmt", "yuv420p", "clip.mp4"});
    recipe.makeCommands.push_back({"sox", "-n", "-r", "8000", "-b", "16", "tone.wav", "synth", "0.5", "sine", "440"});
    const std::vector<std::string> photos = WalkCard::photos();
    // Points at IMG_0013.JPG, the first small photo; 36 further on lies scan.png.
    const auto small = photos.begin() + 12;
    recipe.files.assign(photos.begin(), small);
    recipe.files.insert(recipe.files.end(), small + (WalkCard::kPhotoCount - 12), photos.end());
    for (const std::string& other : WalkCard::others())
        recipe.files.push_back(other);
    // The small photos go last, after the video and the sound, which makes 12 + 2 + 2 + 36 = 52
    // files.
    recipe.files.insert(recipe.files.end(), small, small + (WalkCard::kPhotoCount - 12));
    recipe.deleted = WalkCard::deleted();
    return KvTest::cardImage(recipe);
}

} // namespace PageTest
