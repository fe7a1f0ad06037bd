#pragma once
// A blocking HTTP client for the server tests: a GET, or a form POST of a batch list.

#include "tests/support/Bz2Streams.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace testing_support {

struct Reply {
    long status = 0;
    std::string contentType;
    curl_off_t contentLength = -1;
    std::string body;
    std::chrono::steady_clock::duration took{};
};

using CurlHandle = std::unique_ptr<CURL, void (*)(CURL*)>;

inline CurlHandle NewCurl()
{
    return CurlHandle(curl_easy_init(), curl_easy_cleanup);
}

inline size_t CollectReply(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

inline std::string Escape(const std::string& bytes)
{
    CurlHandle curl = NewCurl();
    char* escaped = curl_easy_escape(curl.get(), bytes.data(), static_cast<int>(bytes.size()));
    std::string text = escaped;
    curl_free(escaped);
    return text;
}

// The form a launcher posts for this list.
inline std::string FilesField(const std::string& list)
{
    return "files=" + Escape(Bz2Compress(list));
}

// A GET when form is empty, otherwise a form POST of exactly that body. A transfer
// that fails (or takes longer than the timeout) fails the test, with status 0.
inline Reply Request(const std::string& url, const std::string& form = {},
                     std::chrono::seconds timeout = std::chrono::seconds(120))
{
    CurlHandle curl = NewCurl();
    Reply reply;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, CollectReply);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    if (!form.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, form.c_str());
    }
    const auto start = std::chrono::steady_clock::now();
    const CURLcode result = curl_easy_perform(curl.get());
    if (result != CURLE_OK) {
        ADD_FAILURE() << url << ": " << curl_easy_strerror(result);
        return reply;
    }
    reply.took = std::chrono::steady_clock::now() - start;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    const char* type = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type);
    reply.contentType = type ? type : "";
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reply.contentLength);
    return reply;
}

} // namespace testing_support
