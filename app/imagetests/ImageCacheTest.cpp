/*
 * Checks the image cache and its producer pool against a decoder whose gate the tests can close,
 * so that a request can be cancelled, repeated, removed or moved at a known point of its decode. A
 * key is registered with addImage and asked for with requestImageData; a producer decodes it, and
 * the listener hears the result when handleImageData runs on the test's thread. The listener's
 * event list is therefore the main evidence, while the decoder's count per file tells a stored
 * answer from a new decode. The last tests work on the pool itself.
 */
#include "ImageTestSupport.h"

#include "testsupport/Wait.h"

#include "app/src/Images/ImageCache.h"
#include "app/src/Images/ImageCacheEventHandler.h"
#include "app/src/Images/ImageDataResponse.h"
#include "app/src/Images/ImageProducerPool.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace Image;

// One listener call. For an expiry the result is only a filler, so a test has to look at expired
// first.
struct Event {
    std::string key;
    EImageParseResult result; // Canceled for an expiry
    bool expired;
    bool hadImage;
};

// Both callbacks append to one list, so an index also gives the order between results and
// expiries.
class RecordingListener : public ImageCacheEventHandler {
public:
    void imageDataAvailable(ImageCache&, const std::string& key, EImageParseResult result,
                            const ImageData* image) override
    {
        events.push_back({key, result, false, image != nullptr});
    }
    void imageDataExpired(ImageCache&, const std::string& key) override { events.push_back({key, Canceled, true, false}); }

    std::vector<Event> events;
};

// Ticks the cache until the listener has heard `count` events in all.
bool tickUntil(ImageCache& cache, const RecordingListener& listener, std::size_t count)
{
    // Each try ticks first, because finished decodes become listener calls in handleImageData. The
    // count covers every event since the listener was made, so callers pass a running total.
    return KvTest::eventually([&] {
        cache.handleImageData();
        return listener.events.size() >= count;
    });
}

// Pads to three digits: 0 gives k000 and 54 gives k054.
std::string keyOf(int i)
{
    char text[16];
    std::snprintf(text, sizeof(text), "k%03d", i);
    return text;
}

class ImageCacheTest : public ::testing::Test {
protected:
    // At 4 bytes a pixel a 160 x 120 thumbnail takes 76800 bytes. The decoder's pictures have
    // exactly the size of the box, so scaling does not change that figure.
    ImageCacheTest() : cache("/nonexistent/pelwick", 160, 120, true, &decoder)
    {
        cache.setEventHandler(&listener);
        decoder.setPictureSize(160, 120);
    }

    // The cache is given pointers to the decoder and the listener, so it is declared last: members
    // are destroyed in reverse order, and the cache goes while both still exist.
    KvTest::GatedDecoder decoder;
    RecordingListener listener;
    ImageCache cache;
};

// The budget is 4 x 1048576 = 4194304 bytes. 54 images take 54 x 76800 = 4147200 and a 55th would
// make 4224000, so exactly one image has to go.
TEST_F(ImageCacheTest, FourMebibytesKeep54ThumbnailsAndExpireTheLeastRecentlyUsed)
{
    cache.setBudgetMB(4);
    cache.getPool().setThreadCount(1); // one producer: decodes finish in request order
    for (int i = 0; i < 54; ++i) {
        cache.addImage(keyOf(i), "file" + keyOf(i), 4);
        cache.requestImageData(keyOf(i));
        // Waiting for each result before the next request fixes the order of use, from k000 as the
        // oldest to k053.
        ASSERT_TRUE(tickUntil(cache, listener, static_cast<std::size_t>(i) + 1));
    }
    EXPECT_EQ(cache.getImageCount(), 54u);
    EXPECT_EQ(cache.getUsedBytes(), 54u * 76800u);
    for (const Event& event : listener.events)
        EXPECT_FALSE(event.expired) << event.key;

    // Touch the oldest: the second oldest becomes the victim.
    cache.touchItem(*cache.findItem(keyOf(0)));
    cache.addImage(keyOf(54), "file54", 4);
    cache.requestImageData(keyOf(54));
    // Event 55 is the new image's result and event 56 the expiry it causes. The victim is k001,
    // since touching k000 made that one recently used.
    ASSERT_TRUE(tickUntil(cache, listener, 56));
    const Event& last = listener.events.back();
    EXPECT_TRUE(last.expired);
    EXPECT_EQ(last.key, keyOf(1));
    EXPECT_EQ(cache.getImageCount(), 54u);
    EXPECT_LE(cache.getUsedBytes(), std::uint64_t{4} << 20);

    // The expired key is decoded again when asked for.
    const std::size_t before = decoder.decodesOf("file" + keyOf(1));
    // Expiry leaves the key registered, so no second addImage is needed. Storing the image again
    // goes over the budget once more and may expire another key, hence the checks on index 56
    // rather than on the last event.
    cache.requestImageData(keyOf(1));
    ASSERT_TRUE(tickUntil(cache, listener, 57));
    EXPECT_EQ(decoder.decodesOf("file" + keyOf(1)), before + 1);
    EXPECT_EQ(listener.events[56].key, keyOf(1));
    EXPECT_EQ(listener.events[56].result, Success);
}

// 4096 MiB is 2^32 bytes, which a 32-bit count would turn into 0. The image would then not stay,
// and the extra tick gives an expiry the chance to show.
TEST_F(ImageCacheTest, BudgetsFrom4096MiBDoNotWrap)
{
    cache.setBudgetMB(4096);
    cache.addImage("a", "fa", 4);
    cache.requestImageData("a");
    ASSERT_TRUE(tickUntil(cache, listener, 1));
    cache.handleImageData();
    EXPECT_EQ(cache.getImageCount(), 1u);
    EXPECT_EQ(listener.events.size(), 1u);
    // One image needs only 76800 bytes, yet the budget reads 4 MiB: a smaller wish is raised to
    // that value.
    cache.setBudgetForImages(1);
    EXPECT_EQ(cache.getBudgetMB(), 4u);
    cache.setBudgetForImages(500000); // 160 * 120 * 4 * 500000 bytes: far beyond 32 bits
    // Bytes are rounded up to whole MiB: 38400000000 bytes are 36621 MiB and a rest, which gives
    // 36622.
    EXPECT_EQ(cache.getBudgetMB(), (std::uint64_t{160} * 120 * 4 * 500000 + 0xFFFFF) >> 20);
}

TEST_F(ImageCacheTest, CancelWhileQueuedIsNeverDecoded)
{
    // From several producers down to one, as on a machine with more cores: a producer told
    // to stop must not take the queued request either.
    cache.getPool().setThreadCount(4);
    cache.getPool().setThreadCount(1);
    decoder.close();
    cache.addImage("running", "f-running", 4);
    cache.addImage("queued", "f-queued", 4);
    cache.requestImageData("running");
    // The one producer must be held at the closed gate before the second request is made;
    // otherwise that request might already be running when it is cancelled.
    ASSERT_TRUE(decoder.waitForStarted(1));
    cache.requestImageData("queued");
    cache.cancelImageData("queued");
    decoder.open();
    ASSERT_TRUE(tickUntil(cache, listener, 1));
    // Give the producer every chance to take something else.
    cache.addImage("later", "f-later", 4);
    cache.requestImageData("later");
    ASSERT_TRUE(tickUntil(cache, listener, 2));
    EXPECT_EQ(decoder.decodesOf("f-queued"), 0u);
    EXPECT_EQ(listener.events[0].key, "running");
    EXPECT_EQ(listener.events[1].key, "later");
}

TEST_F(ImageCacheTest, CancelWhileRunningDropsTheResult)
{
    KvTest::CapturedLog log;
    decoder.close();
    cache.addImage("a", "f-a", 4);
    cache.requestImageData("a");
    ASSERT_TRUE(decoder.waitForStarted(1));
    cache.cancelImageData("a");
    decoder.open();
    // A dropped result calls no listener, so the log line is the sign that the late response has
    // come in. Looking at the empty event list any sooner would prove nothing.
    ASSERT_TRUE(KvTest::eventually([&] {
        cache.handleImageData();
        return log.contains("No pending request for f-a");
    }));
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(cache.getImageCount(), 0u);
    // Registered, without a result: asking again decodes again.
    cache.requestImageData("a");
    ASSERT_TRUE(tickUntil(cache, listener, 1));
    EXPECT_EQ(decoder.decodesOf("f-a"), 2u);
}

TEST_F(ImageCacheTest, RemovingAPendingKeyCallsNobody)
{
    decoder.close();
    cache.addImage("a", "f-a", 4);
    cache.requestImageData("a");
    ASSERT_TRUE(decoder.waitForStarted(1));
    cache.requestImageData("a"); // a notification is due on the next tick...
    cache.removeImage("a");      // ...and goes with the key
    decoder.open();
    // The second key is the marker: a notification still due for the removed key would stand
    // before this one's result in the list.
    cache.addImage("b", "f-b", 4);
    cache.requestImageData("b");
    ASSERT_TRUE(tickUntil(cache, listener, 1));
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].key, "b");
    EXPECT_EQ(cache.findItem("a"), nullptr);
}

// The repeat joins the running decode instead of starting another. It is answered with Canceled on
// the next tick, but the request stays pending, so the real result still follows from the single
// decode.
TEST_F(ImageCacheTest, RepeatedRequestWhileRunningTellsCanceledThenTheResult)
{
    decoder.close();
    cache.addImage("a", "f-a", 4);
    cache.requestImageData("a");
    ASSERT_TRUE(decoder.waitForStarted(1));
    cache.requestImageData("a");
    cache.handleImageData();
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].result, Canceled);
    EXPECT_FALSE(listener.events[0].hadImage);
    decoder.open();
    ASSERT_TRUE(tickUntil(cache, listener, 2));
    EXPECT_EQ(listener.events[1].result, Success);
    EXPECT_TRUE(listener.events[1].hadImage);
    EXPECT_EQ(decoder.decodesOf("f-a"), 1u);
}

TEST_F(ImageCacheTest, StoredFailuresAreToldAgainWithoutDecoding)
{
    for (EImageParseResult result : {Unsupported, Failed}) {
        const std::string key = imageParseResultName(result);
        decoder.setResult(result);
        cache.addImage(key, "f-" + key, 4);
        cache.requestImageData(key);
        // Read before the tick, so it is 0 in the first round and 2 in the second: each round adds
        // the decoded failure and then the stored one.
        const std::size_t heard = listener.events.size();
        ASSERT_TRUE(tickUntil(cache, listener, heard + 1));
        cache.requestImageData(key);
        cache.handleImageData();
        ASSERT_EQ(listener.events.size(), heard + 2);
        EXPECT_EQ(listener.events[heard].result, result);
        EXPECT_EQ(listener.events[heard + 1].result, result);
        EXPECT_EQ(decoder.decodesOf("f-" + key), 1u);
    }
}

// A save moves the scratch file under a decode: the failure of the old file is forgotten,
// so the saved file is decoded when next asked for; an unsupported type stays as it was.
TEST_F(ImageCacheTest, ANewFileForgetsAStoredFailureAndDecodesTheNewFile)
{
    decoder.setResult(Failed);
    cache.addImage("moved", "f-scratch", 4);
    cache.requestImageData("moved");
    ASSERT_TRUE(tickUntil(cache, listener, 1));
    EXPECT_EQ(listener.events[0].result, Failed);

    decoder.setResult(Success);
    // Changing the file clears the stored Failed; if it were kept, the next request would repeat
    // it without decoding f-saved.
    cache.setImageFile("moved", "f-saved");
    cache.requestImageData("moved");
    ASSERT_TRUE(tickUntil(cache, listener, 2));
    EXPECT_EQ(listener.events[1].result, Success);
    EXPECT_EQ(decoder.decodesOf("f-saved"), 1u);

    // A decode still running on the old file starts again on the new one.
    decoder.close();
    cache.addImage("running", "f-old", 4);
    cache.requestImageData("running");
    // Starts are counted over the whole test: f-scratch, f-saved and now f-old make three.
    ASSERT_TRUE(decoder.waitForStarted(3));
    cache.setImageFile("running", "f-new");
    decoder.open();
    ASSERT_TRUE(tickUntil(cache, listener, 3));
    EXPECT_EQ(listener.events.back().key, "running");
    EXPECT_EQ(listener.events.back().result, Success);
    EXPECT_EQ(decoder.decodesOf("f-new"), 1u);
}

// The height limits the scale to 120 / 4000 = 0.03, and a width of 1 x 0.03 is cut to 0. The
// picture decodes, but no thumbnail can be made from it.
TEST_F(ImageCacheTest, ATooNarrowPictureFailsItsThumbnail)
{
    decoder.setPictureSize(1, 4000);
    cache.addImage("thin", "f-thin", 4);
    cache.requestImageData("thin");
    ASSERT_TRUE(tickUntil(cache, listener, 1));
    EXPECT_EQ(listener.events[0].result, Failed);
    EXPECT_FALSE(listener.events[0].hadImage);
}

// Without a listener the cache's own state is all there is to wait on. A preview takes 4000000 of
// the 4194304 bytes, so storing the second pushes out the first.
TEST(ImageCacheListener, ANullListenerStoresAndExpires)
{
    KvTest::GatedDecoder decoder;
    decoder.setPictureSize(1000, 1000);
    ImageCache cache("/nonexistent/pelwick", 1000, 1000, false, &decoder);
    cache.setBudgetMB(4); // one 1000 x 1000 x 4 preview fits, two do not
    cache.getPool().setThreadCount(1);
    cache.addImage("a", "fa", 4);
    cache.addImage("b", "fb", 4);
    cache.requestImageData("a");
    ASSERT_TRUE(KvTest::eventually([&] {
        cache.handleImageData();
        return cache.getImageCount() == 1;
    }));
    cache.requestImageData("b");
    ASSERT_TRUE(KvTest::eventually([&] {
        cache.handleImageData();
        return cache.findItem("b")->image != nullptr;
    }));
    EXPECT_EQ(cache.getImageCount(), 1u);
    EXPECT_EQ(cache.findItem("a")->image, nullptr);
    // The result goes together with the image, so the key does not claim an answer it no longer
    // holds.
    EXPECT_FALSE(cache.findItem("a")->hasResult);
}

// A request of size 0 comes back as Success without an image: the cache never passes that
// on as a success.
TEST(ImageProducers, NothingWantedGivesSuccessWithoutImage)
{
    KvTest::GatedDecoder decoder;
    ImageProducerPool pool("/nonexistent/pelwick", &decoder);
    ImageDataRequest request;
    request.filePath = "f";
    request.fileType = 4;
    request.previewWidth = 100;
    request.previewHeight = 100;
    pool.submit(request);
    std::unique_ptr<ImageDataResponse> response;
    ASSERT_TRUE(KvTest::eventually([&] { return (response = pool.takeResponse()) != nullptr; }));
    EXPECT_EQ(response->thumbnailResult, Success);
    EXPECT_EQ(response->thumbnail, nullptr);
    EXPECT_EQ(response->previewResult, Success);
    ASSERT_NE(response->preview, nullptr);
    EXPECT_EQ(response->preview->getWidth(), 100u);
    // The 100 x 100 box is filled in width only, as fitting keeps the picture's proportions.
    EXPECT_EQ(response->preview->getHeight(), 75u);

    ImageCache cache("/nonexistent/pelwick", 0, 0, true, &decoder);
    RecordingListener listener;
    cache.setEventHandler(&listener);
    cache.addImage("zero", "f-zero", 4);
    cache.requestImageData("zero");
    ASSERT_TRUE(tickUntil(cache, listener, 1));
    EXPECT_EQ(listener.events[0].result, Failed);
}

TEST(ImageProducers, CancelDuringTheThumbnailAnswersCanceled)
{
    KvTest::GatedDecoder decoder;
    decoder.close();
    ImageProducerPool pool("/nonexistent/pelwick", &decoder);
    ImageDataRequest request;
    request.filePath = "f";
    request.fileType = 4;
    request.thumbnailWidth = 160;
    request.thumbnailHeight = 120;
    ImageRequestHandle handle = pool.submit(request);
    ASSERT_TRUE(decoder.waitForStarted(1));
    // Cancelling while the gate is closed makes sure that the decode cannot finish first. A
    // response is still posted, and it carries the request that the handle points to.
    pool.cancel(handle);
    decoder.open();
    std::unique_ptr<ImageDataResponse> response;
    ASSERT_TRUE(KvTest::eventually([&] { return (response = pool.takeResponse()) != nullptr; }));
    EXPECT_EQ(response->request.get(), handle);
    EXPECT_EQ(response->thumbnailResult, Canceled);
    EXPECT_EQ(response->thumbnail, nullptr);
}

TEST(ImageProducers, ThreadCountFollowsItsSetting)
{
    KvTest::GatedDecoder decoder;
    ImageProducerPool pool("/nonexistent/pelwick", &decoder);
    pool.setThreadCount(4);
    // Surplus producers are asked to stop and reaped once they have ended.
    ASSERT_TRUE(KvTest::eventually([&] {
        pool.adjustThreads();
        return pool.getProducerCount() == 4;
    }));
    // A setting of 0 is raised to 1, so one producer stays.
    pool.setThreadCount(0);
    EXPECT_EQ(pool.getThreadCount(), 1u);
    ASSERT_TRUE(KvTest::eventually([&] {
        pool.adjustThreads();
        return pool.getProducerCount() == 1;
    }));
}

// Producers blocked on a full result queue still end when the pool goes.
TEST(ImageProducers, DestroyingAPoolWithAFullResultQueue)
{
    KvTest::GatedDecoder decoder;
    decoder.setPictureSize(8, 8);
    auto pool = std::make_unique<ImageProducerPool>("/nonexistent/pelwick", &decoder);
    pool->setThreadCount(3);
    ImageDataRequest request;
    request.fileType = 4;
    request.thumbnailWidth = 4;
    request.thumbnailHeight = 4;
    // A producer starts its next file only after posting the last response. With three producers,
    // 67 started decodes therefore mean that 64 responses were posted, and 200 requests are enough
    // to get there.
    for (int i = 0; i < 200; ++i) {
        request.filePath = "f" + std::to_string(i);
        pool->submit(request);
    }
    // 64 responses fill the queue; the producers then wait to post theirs.
    ASSERT_TRUE(decoder.waitForStarted(ImageProducerPool::kResultSlots + 3));
    // The test is that this returns: a producer left waiting for a free slot would hold it up for
    // good.
    pool.reset();
    SUCCEED();
}

} // namespace
